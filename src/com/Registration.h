// The registry entries of the two classes and of the type library: written
// by DllRegisterServer, removed by DllUnregisterServer (in the registry
// store of platform/registry.h).
#pragma once

#include <string_view>

#include "platform/automation/Automation.h"

namespace qel {

class CRegistration {
public:
    // `modulePath` is the file InprocServer32 names. All entries are written
    // or none; SELFREG_E_CLASS when the store cannot be written (then
    // RegistryLastError() says why).
    static HRESULT Register(std::string_view modulePath);
    // Removes the keys of both classes and of the type library; the key
    // CLSID itself stays.
    static HRESULT Unregister();
};

}  // namespace qel
