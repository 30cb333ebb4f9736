#include "com/Registration.h"

#include <string>

#include "com/Module.h"
#include "com/TypeLibrary.h"
#include "com/TypeLibraryHost.h"
#include "platform/registry.h"

namespace qel {

namespace {

// The three flags switch optional keys on: CurVer, Programmable and TypeLib. Rows are filled by
// position, so the order of the fields matters.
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

// The names must match the ProgID table in Module.cpp, which resolves them without looking at
// these entries.
const ClassEntries kClasses[] = {
    {CLSID_Zanthe2, "QelZanthe2 Class", "QelZanthe2.Zanthe2.2", "QelZanthe2.Zanthe2", "Apartment", true, true, true},
    {CLSID_Zanthe2LameEnc, "Zanthe2LameEnc Class", "QelZanthe2.Zanthe2LameEnc.1", "QelZanthe2.Zanthe2LameEnc",
     "both", false, false, false},
};

// The links run both ways: each ProgID key leads to the class identifier, and the class key names
// both ProgIDs. Passing an empty value name to set addresses the key's default value.
void RegisterClass(CRegistryEdit& edit, const ClassEntries& c, std::string_view modulePath) {
    const auto set = [&](const std::string& key, std::string_view name, std::string_view value) {
        edit.SetValue(kClassesRoot, key, name, value);
    };
    const std::string clsid = GuidToString(c.clsid);
    const std::string classKey = "CLSID\\" + clsid;
    const std::string progId(c.progId), indep(c.indepProgId);
    set(progId, "", c.description);
    set(progId + "\\CLSID", "", clsid);
    set(indep, "", c.description);
    set(indep + "\\CLSID", "", clsid);
    // Points the version-independent name at the current versioned one.
    if (c.curVer) set(indep + "\\CurVer", "", progId);
    set(classKey, "", c.description);
    set(classKey + "\\ProgID", "", progId);
    set(classKey + "\\VersionIndependentProgID", "", indep);
    // The store keeps keys through their values: an empty default value
    // stands for the empty key.
    if (c.programmable) set(classKey + "\\Programmable", "", "");
    set(classKey + "\\InprocServer32", "", modulePath);
    set(classKey + "\\InprocServer32", "ThreadingModel", c.threading);
    if (c.typeLib) set(classKey + "\\TypeLib", "", GuidToString(LIBID_QelZANTHE2Lib));
}

// Names the three keys under which RegisterClass puts all its values; a key written elsewhere
// would need its own deletion here.
void UnregisterClass(CRegistryEdit& edit, const ClassEntries& c) {
    edit.DeleteKey(kClassesRoot, c.progId);
    edit.DeleteKey(kClassesRoot, c.indepProgId);
    edit.DeleteKey(kClassesRoot, "CLSID\\" + GuidToString(c.clsid));
}

}  // namespace

// Both classes and the type library go into the store as one edit: another
// registration running at the same time waits, and a refused one leaves the
// store as it was.
HRESULT CRegistration::Register(std::string_view modulePath) {
    CRegistryEdit edit;
    for (const ClassEntries& c : kClasses) RegisterClass(edit, c, modulePath);
    const HRESULT hr = RegisterTypeLibrary(edit, modulePath);
    if (Failed(hr)) return hr;
    return edit.Commit() ? S_OK : SELFREG_E_CLASS;
}

HRESULT CRegistration::Unregister() {
    CRegistryEdit edit;
    for (const ClassEntries& c : kClasses) UnregisterClass(edit, c);
    // The classes go even when the library's entries cannot: a class left
    // registered would name a module that may be gone.
    const HRESULT hr = UnregisterTypeLibrary(edit);
    if (!edit.Commit()) return SELFREG_E_CLASS;
    return Failed(hr) ? hr : S_OK;
}

}  // namespace qel
