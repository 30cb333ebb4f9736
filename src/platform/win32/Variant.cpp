// Variants are cleared and copied by oleaut32, which frees and copies their
// strings and arrays with its own allocators.
#include "platform/automation/Variant.h"

#include <windows.h>
#include <oleauto.h>

namespace qel {

void VariantInit(VARIANT* v) {
    if (v != nullptr) ::VariantInit(reinterpret_cast<::VARIANT*>(v));
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    return ::VariantClear(reinterpret_cast<::VARIANT*>(v));
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    return ::VariantCopy(reinterpret_cast<::VARIANT*>(dest), const_cast<::VARIANT*>(reinterpret_cast<const ::VARIANT*>(src)));
}

}  // namespace qel
