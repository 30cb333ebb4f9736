#include "mpeg/LameOptionParser.h"

#include "platform/CDecimal.h"
#include "platform/automation/Bstr.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qel {

namespace {

struct PresetRow {
    int16_t number;
    const char* name;
    int32_t frequency;
    int16_t channels, typeStereo, bitrate, vbrBitrate, vbrMethod, vbrQuality, encoderQuality;
    int32_t lowPass, lowPassWidth;
    int16_t presetKind;
};

constexpr PresetRow kPresets[] = {
    {1, "phone", 8000, 1, 1, 8, 56, 0, 6, 5, 3200, 1000, 0},
    {2, "sw", 11025, 1, 1, 8, 64, 0, 5, 5, 4800, 500, 0},
    {3, "am", 16000, 1, 1, 24, 160, 0, 5, 5, 7200, 500, 0},
    {4, "fm", 22050, 2, 2, 16, 128, 0, 5, 5, 9950, 880, 0},
    {5, "voice", 32000, 1, 2, 32, 128, 0, 5, 5, 12300, 2000, 0},
    {6, "radio", 44100, 2, 2, 64, 256, 0, 4, 5, 15000, 0, 0},
    {7, "tape", 44100, 2, 2, 96, 320, 0, 4, 5, 18500, 2000, 0},
    {8, "hifi", 44100, 2, 2, 112, 320, 0, 3, 2, 20240, 2200, 0},
    {9, "cd", 44100, 2, 1, 128, 320, 0, 2, 2, -1, 0, 0},
    {10, "studio", 44100, 2, 1, 160, 320, 0, 0, 2, -1, 0, 0},
    {11, "r3mix", 44100, 2, 2, 96, 320, 3, 1, 2, 19500, 0, 1},
    {101, "fast standard", 44100, 2, 2, 128, 320, 2, 1, 2, 19000, 0, 2},
    {102, "standard", 44100, 2, 2, 128, 320, 1, 1, 2, 19000, 0, 2},
    {103, "fast extreme", 44100, 2, 2, 128, 320, 2, 1, 2, 19500, 0, 3},
    {104, "extreme", 44100, 2, 2, 128, 320, 1, 1, 2, 19500, 0, 3},
    {105, "insane", 44100, 2, 2, 320, 320, 1, 1, 2, 20500, 0, 4},
};

int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu)); }

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Truncation toward zero into 32 bits, saturated (and 0 for NaN) so that no
// input reaches an undefined conversion.
int32_t TruncateTo32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Truncation through a 64-bit integer, keeping its low 32 bits.
int32_t TruncateThrough64(double x) {
    int64_t wide;
    if (std::isnan(x)) wide = 0;
    else if (x >= 9223372036854775807.0) wide = std::numeric_limits<int64_t>::max();
    else if (x <= -9223372036854775808.0) wide = std::numeric_limits<int64_t>::min();
    else wide = static_cast<int64_t>(x);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide) & 0xFFFFFFFFu));
}

const PresetRow* FindPresetByNumber(int16_t number) {
    for (const auto& row : kPresets)
        if (row.number == number) return &row;
    return nullptr;
}

const PresetRow* FindPresetByName(std::string_view name, int16_t first, int16_t last) {
    for (const auto& row : kPresets)
        if (row.number >= first && row.number <= last && name == row.name) return &row;
    return nullptr;
}

void WriteRow(LameSettings& s, const PresetRow& row) {
    s.Frequency = row.frequency;
    s.Channels = row.channels;
    s.TypeStereo = row.typeStereo;
    s.Bitrate = row.bitrate;
    s.VbrBitrate = row.vbrBitrate;
    s.VbrCodingMethod = row.vbrMethod;
    s.VbrQuality = row.vbrQuality;
    s.EncoderQuality = row.encoderQuality;
    s.LowPassFrequency = row.lowPass;
    s.LowPassWidth = row.lowPassWidth;
    s.PresetKind = row.presetKind;
    s.HighPassFrequency = -1;
    s.HighPassWidth = 0;
    if (row.number == 5) s.NoShortBlocks = 1;
}

}  // namespace

void CLameOptionParser::ApplyPreset(LameSettings& s, int16_t number) {
    if (const PresetRow* row = FindPresetByNumber(number)) {
        WriteRow(s, *row);
    } else {
        s = LameSettings::Defaults();
    }
}

std::vector<std::string_view> CLameOptionParser::SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            words.push_back(text.substr(start));
            break;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

int32_t CLameOptionParser::ReadInteger(std::string_view word) {
    size_t i = 0;
    while (i < word.size() && IsCSpace(word[i])) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        value = value * 10 + (word[i] - '0');
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturate; clamped below
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double CLameOptionParser::ReadDecimal(std::string_view word) {
    // strtod needs a terminated string, and reads the decimal point of the
    // process locale: read in the "C" locale instead, so a host running under
    // a locale with a decimal comma still gets '22.05' as 22.05.
    std::string copy(word);
    char* end = nullptr;
    const double x = ReadCDecimal(copy.c_str(), &end);
    return end == copy.c_str() ? 0.0 : x;
}

std::string CLameOptionParser::ToNarrowText(std::u16string_view text) { return Utf16ToUtf8(text); }

void CLameOptionParser::ApplyCommandLine(LameSettings& s, std::string_view text) {
    if (text.empty()) return;
    const std::vector<std::string_view> words = SplitWords(text);
    ApplyPreset(s, 0);

    size_t i = 0;
    // The word after the current one; an option standing last finds an empty
    // word as its value.
    auto next = [&]() -> std::string_view { return i + 1 < words.size() ? words[i + 1] : std::string_view{}; };
    // Options whose value is a positive kHz figure: the word is taken only
    // when it holds one.
    auto filter = [&](int32_t& field, bool width) {
        field = 0;
        const double x = ReadDecimal(next());
        if (x > 0) {
            const double hz = (x + 0.5) * 1000;
            field = width ? TruncateThrough64(hz) : TruncateTo32(hz);
            ++i;
        }
    };

    for (; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w == "-b") {
            s.Bitrate = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "-B") {
            s.VbrBitrate = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "-m") {
            const std::string_view m = next();
            if (m == "m") {
                s.Channels = 1;
            } else if (m == "s") {
                s.Channels = 2, s.TypeStereo = 1;
            } else if (m == "j") {
                s.Channels = 2, s.TypeStereo = 2;
            } else if (m == "f") {
                s.Channels = 2, s.TypeStereo = 3;
            } else if (m == "d") {
                s.Channels = 2, s.TypeStereo = 4;
            }
            ++i;
        } else if (w == "--abr") {
            s.VbrCodingMethod = 4;
            s.AbrBitrate = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "-f") {
            s.VbrQuality = 9, s.EncoderQuality = 1;
        } else if (w == "-h") {
            s.VbrQuality = 0, s.EncoderQuality = 3;
        } else if (w == "--comp") {
        } else if (w == "--r3mix") {
            ApplyPreset(s, 11);
        } else if (w == "--preset") {
            s.VbrCodingMethod = 0;
            if (const PresetRow* row = FindPresetByName(next(), 1, 11)) WriteRow(s, *row);
            ++i;
        } else if (w == "--alt-preset") {
            s.VbrCodingMethod = 0;
            std::string_view name = next();
            ++i;
            // "fast standard" and "fast extreme" hold a space, which the
            // split has cut: join "fast" with the word after it.
            std::string joined;
            if (name == "fast" && i + 1 < words.size() && (words[i + 1] == "standard" || words[i + 1] == "extreme")) {
                joined = std::string(name) + " " + std::string(words[i + 1]);
                name = joined;
                ++i;
            }
            if (const PresetRow* row = FindPresetByName(name, 101, 105)) WriteRow(s, *row);
        } else if (w == "-q") {
            s.EncoderQuality = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "-s") {
        } else if (w == "--resample") {
            s.Frequency = TruncateTo32(ReadDecimal(next()) * 1000 + 0.5);
            ++i;
        } else if (w == "-t") {
            s.WritingVBRHeader = 0;
        } else if (w == "-v") {
            s.VbrQuality = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "--ath") {
            s.ATHControlMode = 1;
        } else if (w == "--noath") {
            s.ATHControlMode = 2;
        } else if (w == "--athshort") {
            s.ATHControlMode = 3;
        } else if (w == "-k") {
            s.LowPassFrequency = -1, s.HighPassFrequency = -1;
        } else if (w == "--athlower" || w == "-a") {
        } else if (w == "-F") {
            s.StrictlyEnforceMinBitrate = 1;
        } else if (w == "-freeformat" || w == "-c" || w == "-o") {
        } else if (w == "-p") {
            s.ErrorProtection = 1;
        } else if (w == "-cwlimit") {
        } else if (w == "-e") {
            s.Emphasis = Low16(ReadInteger(next()));
            ++i;
        } else if (w == "--highpass") {
            filter(s.HighPassFrequency, false);
        } else if (w == "--highpass-width") {
            filter(s.HighPassWidth, true);
        } else if (w == "--lowpass") {
            filter(s.LowPassFrequency, false);
        } else if (w == "--lowpass-width") {
            filter(s.LowPassWidth, true);
        } else if (w == "--nores") {
            s.NoBitReservoir = 1;
        } else if (w == "-noshort") {
            s.NoShortBlocks = 1;
        } else if (w == "--strictly-enforce-ISO") {
            s.StrictISOCompliance = 1;
        } else if (w == "-x") {
        } else if (w == "-d") {
            s.BlockTypeControl = 1;
        } else if (w == "-vbr") {
            s.VbrCodingMethod = 0;
        } else if (w == "--vbr-new") {
            s.VbrCodingMethod = 2;
        } else if (w == "--vbr-old") {
            s.VbrCodingMethod = 1;
        } else if (w == "--vbr-mtrh") {
            s.VbrCodingMethod = 3;
        }
    }
}

}  // namespace qel
