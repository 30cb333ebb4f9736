// The formats the program can select: one table entry each, naming its
// options with their defaults, the engine's selection call and the format
// type that InitEncoder/InitDecoder take. A new format is one more entry in
// Formats.cpp; the command line, `zanthe2 formats` and --help follow it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel::cli {

// The values an option accepts. A numeric option takes a whole decimal number
// in one of its spans; a text option takes what its check accepts (any text
// without a check). Every option value on the command line, of a format or of
// the job, is checked against one of these before anything runs, so that a
// value is refused rather than bent into range.
struct ValueRange {
    struct Span {
        int32_t min, max;
    };
    std::vector<Span> spans;                    // empty: a text option
    bool (*check)(std::string_view) = nullptr;  // text options only
    const char* accepted = "any text";          // text options: what check accepts

    static ValueRange Between(int32_t min, int32_t max) { return {{{min, max}}}; }
    static ValueRange OneOf(std::initializer_list<int32_t> values);
    static ValueRange Text(bool (*check)(std::string_view) = nullptr, const char* accepted = "any text") {
        return {{}, check, accepted};
    }

    bool Numeric() const { return !spans.empty(); }
    // The number (numeric options) when `text` is accepted.
    bool Accepts(std::string_view text, int32_t& number) const;
    // "1 to 4", "3 or 5", "0, 1 to 11 or 101 to 105", or `accepted`.
    std::string Describe() const;
};

// "--NAME takes RANGE, not 'VALUE'" (a long value is cut short), or
// "--NAME for FORMAT takes ..." when `format` is given.
std::string RangeMessage(std::string_view name, const ValueRange& range, std::string_view value,
                         const char* format = nullptr);

// The sample rates and channel counts of the engine, as options take them.
ValueRange EngineRates();
ValueRange EngineChannels();
// The MP3 presets: 0 for none, the numbered rows; the alternative ones.
ValueRange PresetRange();
ValueRange AltPresetRange();

struct FormatOption {
    const char* name;          // given as --name VALUE
    const char* defaultValue;  // the selection method's default
    const char* help;
    ValueRange range;
};

// The options of one job, defaults filled in and numbers already checked.
class COptionValues {
  public:
    int32_t Int(const std::string& name) const;
    const std::string& Text(const std::string& name) const;
    void Set(const std::string& name, std::string value) { m_values[name] = std::move(value); }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // Whether the value came from the command line (not a default).
    void MarkGiven(const std::string& name) { m_given.insert(name); }
    bool Given(const std::string& name) const { return m_given.count(name) != 0; }

  private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_given;
};

// The PCM a format's coder runs at; rate 0 when the stream decides.
struct PcmFormat {
    int32_t rate = 0;
    int32_t channels = 0;
};

struct FormatEntry {
    const char* name;
    const char* summary;
    int32_t type;  // FormatTypeConstants
    std::vector<FormatOption> options;
    void (*select)(CZanthe2& engine, const COptionValues& values);
    PcmFormat (*codecFormat)(const COptionValues& values);
};

const std::vector<FormatEntry>& Formats();
// Any case of the name.
const FormatEntry* FindFormat(std::string_view name);
const FormatOption* FindOption(const FormatEntry& format, std::string_view name);

// Why lame's options given to --lame are refused; empty when they are taken.
std::string LameArgumentsRefusal(std::string_view arguments);
// Whether the MP3 settings of these options keep lame's information frame
// (lame's -t drops it).
bool Mp3InfoTagWanted(const COptionValues& values);

// Parses a whole decimal 32-bit integer.
bool ParseInt32(std::string_view text, int32_t& value);

}  // namespace qel::cli
