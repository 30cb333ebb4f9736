// Counted UTF-16 strings as automation passes them. A null BSTR is the empty
// string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/Automation.h"

namespace qel {

// A new string holding `length` characters of `text` (zeros when text is
// null); nullptr when the heap refuses.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);
uint32_t SysStringByteLen(BSTR s);

inline std::u16string_view BstrView(BSTR s) { return {s ? s : u"", SysStringLen(s)}; }

// UTF-8 <-> UTF-16. Malformed UTF-8 bytes become U+FFFD; unpaired
// surrogates become U+FFFD in UTF-8.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace qel
