// UTF-8 paths and messages to and from the platform's UTF-16 calls.
#pragma once

#include <string>
#include <string_view>

namespace qel::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view text);
// The system's text for an error code, without the line break.
std::string ErrorText(unsigned long code);

}  // namespace qel::win32
