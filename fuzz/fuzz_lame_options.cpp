// The option-string parser of the settings object, on any text (narrow and
// as UTF-16), and the reader of lame's own words on the same text.
#include <string>
#include <string_view>

#include "qelzanthe2/Zanthe2LameEnc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto settings = qel::CZanthe2LameEnc::Create();
    settings->SetParamsFromCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    settings->SetParamsFromCommandLine(std::u16string_view(wide));
    std::string refusal;
    const qel::LameSettings before = settings->Settings();
    // A refusal says why and leaves the record as it was.
    if (!settings->SetParamsFromLameArguments(std::string_view(reinterpret_cast<const char*>(data), size), refusal) &&
        (refusal.empty() || !(settings->Settings() == before)))
        __builtin_trap();
    // Presets on top of whatever the string left.
    if (size > 0) settings->SetParamsFromAltPreset(static_cast<int16_t>(data[0] % 8));
    return 0;
}
