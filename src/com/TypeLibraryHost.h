// Where the type library lives on each platform: its registration and the
// type information that IDispatch::GetTypeInfo hands out. Where the system
// has automation, both are the system's, from the library the module
// carries; elsewhere they are ours, from the type description.
#pragma once

#include <string_view>

#include "com/TypeLibrary.h"
#include "platform/automation/TypeInfo.h"
#include "platform/registry.h"

namespace qel {

// Adds the library's registration to `edit` or makes it directly.
HRESULT RegisterTypeLibrary(CRegistryEdit& edit, std::string_view modulePath);
HRESULT UnregisterTypeLibrary(CRegistryEdit& edit);

// A new reference to the type information of `itf`.
HRESULT TypeInfoOf(const InterfaceDesc& itf, ITypeInfo** info);

}  // namespace qel
