// Counted strings of our own heap, laid out as hosts expect: the byte length
// in the four bytes before the characters, a NUL after them.
#include "platform/automation/Bstr.h"

#include <cstdlib>
#include <cstring>

namespace qel {

namespace {
constexpr size_t kPrefix = sizeof(uint32_t);
// Byte lengths are 32-bit; longer strings are refused.
constexpr uint32_t kMaxChars = (UINT32_MAX - 16) / 2;
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    if (length > kMaxChars) return nullptr;
    const uint32_t bytes = length * 2;
    auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR s) {
    if (s != nullptr) std::free(reinterpret_cast<uint8_t*>(s) - kPrefix);
}

uint32_t SysStringByteLen(BSTR s) {
    if (s == nullptr) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(s) - kPrefix, kPrefix);
    return bytes;
}

uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / 2; }

}  // namespace qel
