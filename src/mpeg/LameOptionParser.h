// Numbered presets and LAME-style option strings applied to a LameSettings
// record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qelzanthe2/LameSettings.h"

namespace qel {

class CLameOptionParser {
public:
    virtual ~CLameOptionParser() = default;

    // Rows 1 to 11 and 101 to 105 write their fields; every other number
    // resets the record to the defaults (VbrBitrate 128).
    static void ApplyPreset(LameSettings& s, int16_t number);
    // An empty text changes nothing; otherwise the record is reset and the
    // options are applied in order. Unknown words are skipped.
    static void ApplyCommandLine(LameSettings& s, std::string_view text);
    // Automation text to 8-bit text (UTF-8 here); unpaired surrogates become U+FFFD.
    static std::string ToNarrowText(std::u16string_view text);

    // Words split at every space: two spaces give an empty word between them.
    static std::vector<std::string_view> SplitWords(std::string_view text);
    // A decimal integer as the C run-time's atoi reads it (white space, sign,
    // digits), saturated to 32 bits; 0 when there are no digits.
    static int32_t ReadInteger(std::string_view word);
    // A floating-point number as strtod reads it, with '.' as the decimal
    // point whatever the process locale; 0 when nothing can be read.
    static double ReadDecimal(std::string_view word);
};

}  // namespace qel
