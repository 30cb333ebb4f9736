// Strings come from oleaut32, so that a host frees what the engine returns
// and the engine frees what a host passes, each with the other's allocator.
#include "platform/automation/Bstr.h"

#include <windows.h>
#include <oleauto.h>

namespace qel {

namespace {
::BSTR Os(BSTR s) { return reinterpret_cast<::BSTR>(s); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    return reinterpret_cast<BSTR>(::SysAllocStringLen(reinterpret_cast<const wchar_t*>(text), length));
}

BSTR SysAllocString(const OLECHAR* text) {
    return reinterpret_cast<BSTR>(::SysAllocString(reinterpret_cast<const wchar_t*>(text)));
}

void SysFreeString(BSTR s) { ::SysFreeString(Os(s)); }

uint32_t SysStringByteLen(BSTR s) { return ::SysStringByteLen(Os(s)); }

uint32_t SysStringLen(BSTR s) { return ::SysStringLen(Os(s)); }

}  // namespace qel
