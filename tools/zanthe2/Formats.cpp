#include "Formats.h"

#include <charconv>

namespace qel::cli {

namespace {

PcmFormat MonoAtRate(const COptionValues& v) {
    return {v.Int("rate"), 1};
}

const FormatOption kRate8000{"rate", "8000", "sample rate of the coded stream, Hz"};

}  // namespace

const std::vector<FormatEntry>& Formats() {
    static const std::vector<FormatEntry> table = {
        {"g721",
         "G.721 ADPCM, 4-bit codes (32 kbit/s at 8000 Hz)",
         G721,
         {kRate8000},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatG721(v.Int("rate")); },
         MonoAtRate},
        {"g723",
         "G.723 ADPCM, 3- or 5-bit codes (24 or 40 kbit/s at 8000 Hz)",
         G723,
         {kRate8000, {"bits", "3", "code width: 3 or 5"}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatG723(v.Int("rate"), v.Int("bits")); },
         MonoAtRate},
        {"g726",
         "G.726 ADPCM, 2- to 5-bit codes (16 to 40 kbit/s at 8000 Hz)",
         G726,
         {kRate8000, {"bits", "4", "code width: 2, 3, 4 or 5"}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatG726(v.Int("rate"), v.Int("bits")); },
         MonoAtRate},
        {"vox",
         "VOX (Dialogic) ADPCM, 4-bit codes of 12-bit samples",
         VOX,
         {kRate8000},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatVOX(v.Int("rate")); },
         MonoAtRate},
    };
    return table;
}

const FormatEntry* FindFormat(std::string_view name) {
    for (const FormatEntry& f : Formats())
        if (name == f.name) return &f;
    return nullptr;
}

const FormatOption* FindOption(const FormatEntry& format, std::string_view name) {
    for (const FormatOption& o : format.options)
        if (name == o.name) return &o;
    return nullptr;
}

bool ParseInt32(std::string_view text, int32_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

int32_t COptionValues::Int(const std::string& name) const {
    int32_t v = 0;
    auto it = m_values.find(name);
    if (it != m_values.end()) ParseInt32(it->second, v);
    return v;
}

const std::string& COptionValues::Text(const std::string& name) const {
    static const std::string empty;
    auto it = m_values.find(name);
    return it == m_values.end() ? empty : it->second;
}

}  // namespace qel::cli
