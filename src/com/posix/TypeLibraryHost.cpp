// The type library as entries of our registry store, and our own type
// information built from the type description.
#include "com/TypeLibraryHost.h"

#include <string>

#include "com/Module.h"
#include "com/TypeInfo.h"
#include "platform/loader.h"

namespace qel {

namespace {

// The platform key under a type library's version, naming the module file.
constexpr std::string_view kTypeLibPlatform = "linux";

std::string TypeLibKey() {
    const LibraryDesc& lib = TypeLibrary();
    return "TypeLib\\" + GuidToString(lib.libid) + "\\" + std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

}  // namespace

HRESULT RegisterTypeLibrary(CRegistryEdit& edit, std::string_view modulePath) {
    const auto set = [&](const std::string& key, std::string_view name, std::string_view value) {
        edit.SetValue(kClassesRoot, key, name, value);
    };
    const LibraryDesc& lib = TypeLibrary();
    const std::string key = TypeLibKey();
    const std::string path(modulePath);
    const size_t dirLength = DirectoryPartLength(path);
    const std::string dir = dirLength == 0 ? std::string() : path.substr(0, dirLength - 1);
    set(key, "", lib.help);
    set(key + "\\FLAGS", "", "0");
    set(key + "\\0\\" + std::string(kTypeLibPlatform), "", path);
    set(key + "\\HELPDIR", "", dir);
    const std::string version = std::to_string(lib.major) + "." + std::to_string(lib.minor);
    for (const InterfaceDesc& itf : lib.interfaces) {
        const std::string ikey = "Interface\\" + GuidToString(itf.iid);
        set(ikey, "", itf.name);
        set(ikey + "\\TypeLib", "", GuidToString(lib.libid));
        set(ikey + "\\TypeLib", "Version", version);
    }
    return S_OK;
}

HRESULT UnregisterTypeLibrary(CRegistryEdit& edit) {
    const LibraryDesc& lib = TypeLibrary();
    edit.DeleteKey(kClassesRoot, "TypeLib\\" + GuidToString(lib.libid));
    for (const InterfaceDesc& itf : lib.interfaces)
        edit.DeleteKey(kClassesRoot, "Interface\\" + GuidToString(itf.iid));
    return S_OK;
}


HRESULT TypeInfoOf(const InterfaceDesc& itf, ITypeInfo** info) { return CTypeInfo::Create(itf, info); }

}  // namespace qel
