// The formats the program can select: one table entry each, naming its
// options with their defaults, the engine's selection call and the format
// type that InitEncoder/InitDecoder take. A new format is one more entry in
// Formats.cpp; the command line, `zanthe2 formats` and --help follow it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel::cli {

struct FormatOption {
    const char* name;          // given as --name VALUE
    const char* defaultValue;  // the selection method's default
    const char* help;
    bool numeric = true;  // a 32-bit integer; otherwise any text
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

// Parses a whole decimal 32-bit integer.
bool ParseInt32(std::string_view text, int32_t& value);

}  // namespace qel::cli
