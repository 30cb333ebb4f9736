// The type library is the one the module carries as its TYPELIB resource:
// registered by the system's RegisterTypeLib, and read by the system's
// type-library loader, whose ITypeInfo the objects hand out.
#include "com/TypeLibraryHost.h"

#include "platform/loader.h"
#include "platform/win32/Text.h"

#include <windows.h>
#include <oleauto.h>

namespace qel {

namespace {

std::wstring OwnFile() { return win32::Wide(ModuleFileOf(reinterpret_cast<const void*>(&TypeInfoOf))); }

// Loaded once and kept for the module's life.
::ITypeLib* Library(HRESULT& hr) {
    static ::ITypeLib* lib = nullptr;
    static HRESULT loaded = LoadTypeLibEx(OwnFile().c_str(), REGKIND_NONE, &lib);
    hr = loaded;
    return lib;
}

}  // namespace

HRESULT RegisterTypeLibrary(CRegistryEdit&, std::string_view modulePath) {
    const std::wstring path = win32::Wide(modulePath);
    ::ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return hr;
    std::wstring file = path;
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring dir = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    hr = ::RegisterTypeLib(lib, file.data(), dir.empty() ? nullptr : dir.data());
    lib->Release();
    return hr;
}

HRESULT UnregisterTypeLibrary(CRegistryEdit&) {
    const LibraryDesc& lib = TypeLibrary();
    const HRESULT hr = ::UnRegisterTypeLib(reinterpret_cast<const ::GUID&>(lib.libid), lib.major, lib.minor,
                                           LOCALE_NEUTRAL, SYS_WIN64);
    // A library that is not registered is unregistered already.
    if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) return S_OK;
    return hr;
}

HRESULT TypeInfoOf(const InterfaceDesc& itf, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    HRESULT hr = S_OK;
    ::ITypeLib* lib = Library(hr);
    if (lib == nullptr) return FAILED(hr) ? hr : E_FAIL;
    ::ITypeInfo* os = nullptr;
    hr = lib->GetTypeInfoOfGuid(reinterpret_cast<const ::GUID&>(itf.iid), &os);
    // The system's interface has the slots of ours, in the same order.
    *info = reinterpret_cast<ITypeInfo*>(os);
    return hr;
}

}  // namespace qel
