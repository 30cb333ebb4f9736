#include "com/Registration.h"

#include <string>

#include "com/Module.h"
#include "com/TypeLibrary.h"
#include "platform/registry.h"

namespace qel {

namespace {

struct ClassEntries {
    const CLSID& clsid;
    std::string_view description;
    std::string_view progId;      // versioned
    std::string_view indepProgId;  // version-independent
    std::string_view threading;
    bool curVer;
    bool programmable;
    bool typeLib;
};

const ClassEntries kClasses[] = {
    {CLSID_Zanthe2, "QelZanthe2 Class", "QelZanthe2.Zanthe2.2", "QelZanthe2.Zanthe2", "Apartment", true, true, true},
    {CLSID_Zanthe2LameEnc, "Zanthe2LameEnc Class", "QelZanthe2.Zanthe2LameEnc.1", "QelZanthe2.Zanthe2LameEnc",
     "both", false, false, false},
};

// The platform key under a type library's version, naming the module file.
constexpr std::string_view kTypeLibPlatform = "linux";

bool Set(const std::string& key, std::string_view name, std::string_view value) {
    return RegistrySetValue(kClassesRoot, key, name, value);
}

bool RegisterClass(const ClassEntries& c, std::string_view modulePath) {
    const std::string clsid = GuidToString(c.clsid);
    const std::string classKey = "CLSID\\" + clsid;
    const std::string progId(c.progId), indep(c.indepProgId);
    bool ok = Set(progId, "", c.description) && Set(progId + "\\CLSID", "", clsid) &&
              Set(indep, "", c.description) && Set(indep + "\\CLSID", "", clsid);
    if (ok && c.curVer) ok = Set(indep + "\\CurVer", "", progId);
    ok = ok && Set(classKey, "", c.description) && Set(classKey + "\\ProgID", "", progId) &&
         Set(classKey + "\\VersionIndependentProgID", "", indep);
    // The store keeps keys through their values: an empty default value
    // stands for the empty key.
    if (ok && c.programmable) ok = Set(classKey + "\\Programmable", "", "");
    ok = ok && Set(classKey + "\\InprocServer32", "", modulePath) &&
         Set(classKey + "\\InprocServer32", "ThreadingModel", c.threading);
    if (ok && c.typeLib) ok = Set(classKey + "\\TypeLib", "", GuidToString(LIBID_QelZANTHE2Lib));
    return ok;
}

bool UnregisterClass(const ClassEntries& c) {
    return RegistryDeleteKey(kClassesRoot, c.progId) && RegistryDeleteKey(kClassesRoot, c.indepProgId) &&
           RegistryDeleteKey(kClassesRoot, "CLSID\\" + GuidToString(c.clsid));
}

std::string TypeLibKey() {
    const LibraryDesc& lib = TypeLibrary();
    return "TypeLib\\" + GuidToString(lib.libid) + "\\" + std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

bool RegisterTypeLib(std::string_view modulePath) {
    const LibraryDesc& lib = TypeLibrary();
    const std::string key = TypeLibKey();
    const std::string path(modulePath);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    bool ok = Set(key, "", lib.help) && Set(key + "\\FLAGS", "", "0") &&
              Set(key + "\\0\\" + std::string(kTypeLibPlatform), "", path) && Set(key + "\\HELPDIR", "", dir);
    const std::string version = std::to_string(lib.major) + "." + std::to_string(lib.minor);
    for (const InterfaceDesc& itf : lib.interfaces) {
        const std::string ikey = "Interface\\" + GuidToString(itf.iid);
        ok = ok && Set(ikey, "", itf.name) && Set(ikey + "\\TypeLib", "", GuidToString(lib.libid)) &&
             Set(ikey + "\\TypeLib", "Version", version);
    }
    return ok;
}

bool UnregisterTypeLib() {
    const LibraryDesc& lib = TypeLibrary();
    bool ok = RegistryDeleteKey(kClassesRoot, "TypeLib\\" + GuidToString(lib.libid));
    for (const InterfaceDesc& itf : lib.interfaces)
        ok = ok && RegistryDeleteKey(kClassesRoot, "Interface\\" + GuidToString(itf.iid));
    return ok;
}

}  // namespace

HRESULT CRegistration::Register(std::string_view modulePath) {
    for (const ClassEntries& c : kClasses)
        if (!RegisterClass(c, modulePath)) return SELFREG_E_CLASS;
    return RegisterTypeLib(modulePath) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT CRegistration::Unregister() {
    for (const ClassEntries& c : kClasses)
        if (!UnregisterClass(c)) return SELFREG_E_CLASS;
    return UnregisterTypeLib() ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace qel
