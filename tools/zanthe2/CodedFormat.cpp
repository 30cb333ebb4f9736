/*
 * Settles an encoding job's rate, channels and bit rate once the command line is parsed.
 * ChooseCodedFormat finds the format's rule, refuses a given rate that a strict rule does not
 * list, fills in what was not given from the input, and then checks or adjusts the bit rates. The
 * order matters, since the bit-rate tables depend on the rate and channels just settled. Results
 * go back into the caller's COptionValues; a value the user gave is refused with a message or
 * kept, not changed.
 */
#include "CodedFormat.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace qel::cli {

namespace {

struct Rule {
    const char* format;
    std::vector<int32_t> rates;  // empty: any positive rate
    bool strict;                 // a given rate must be one of them
    bool channels;               // the format codes 1 or 2 channels as the input has them
};

constexpr int32_t kMpeg1LayerIII[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int32_t kMpeg1LayerII[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int32_t kMpeg2Lower[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// The telephone formats are coded at 8000 Hz unless asked otherwise: their
// raw streams carry no rate, and every reader of them assumes it.
const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = {
        {"g721", {8000}, false, false},
        {"g723", {8000}, false, false},
        {"g726", {8000}, false, false},
        {"vox", {8000}, false, false},
        {"gsm", {8000}, false, false},
        {"pcm", {}, false, true},
        {"alaw", {}, false, true},
        {"ulaw", {}, false, true},
        {"adpcm", {8000, 11025, 22050, 44100}, true, true},
        {"mp2", {16000, 22050, 24000, 32000, 44100, 48000}, true, true},
        {"mp3", {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, true, true},
        {"ogg", {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, false, true},
    };
    return rules;
}

// Null for dsp, acm and wav, whose values ChooseCodedFormat then leaves as they are.
const Rule* FindRule(std::string_view name) {
    for (const Rule& r : Rules())
        if (name == r.format) return &r;
    return nullptr;
}

bool Contains(const int32_t* values, size_t n, int32_t v) {
    for (size_t i = 0; i < n; ++i)
        if (values[i] == v) return true;
    return false;
}

// The list must not be empty. A tie goes to the higher rate: for mp3 an input of 14000 Hz is 2000
// away from both 12000 and 16000, and 16000 is taken. The differences are formed in 64 bits so
// that they cannot overflow.
int32_t Nearest(const std::vector<int32_t>& rates, int32_t rate) {
    int32_t best = rates.front();
    for (int32_t r : rates)
        if (std::llabs(int64_t{r} - rate) < std::llabs(int64_t{best} - rate) ||
            (std::llabs(int64_t{r} - rate) == std::llabs(int64_t{best} - rate) && r > best))
            best = r;
    return best;
}

// The nominal bit-rate windows of the Vorbis encoder by rate: mono, then
// more channels (kbit/s), as the engine's probe has them.
struct VorbisWindow {
    int32_t rate, monoMin, monoMax, otherMin, otherMax;
};
constexpr VorbisWindow kVorbisWindows[] = {
    {8000, 8, 24, 16, 48},     {11025, 48, 48, 48, 64},   {12000, 32, 48, 48, 96},
    {16000, 48, 96, 48, 192},  {22050, 32, 56, 48, 160},  {24000, 32, 56, 48, 160},
    {32000, 48, 112, 48, 192}, {44100, 48, 128, 48, 256}, {48000, 48, 192, 48, 320},
};

}  // namespace

std::string ListOf(const int32_t* values, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::to_string(values[i]);
    return s;
}

bool ChooseCodedFormat(const FormatEntry& format, COptionValues& values, int32_t inRate, int32_t inChannels,
                       bool follow, std::string& error) {
    const Rule* rule = FindRule(format.name);
    if (!rule) return true;
    const std::string name = format.name;
    // A strict rule binds given rates: --rate 9000 is an error for adpcm but passes for g721,
    // where the one listed rate only serves inputs that gave none.
    if (values.Given("rate") && rule->strict && !rule->rates.empty() &&
        !Contains(rule->rates.data(), rule->rates.size(), values.Int("rate"))) {
        error = name + " takes " + ListOf(rule->rates.data(), rule->rates.size()) + " Hz, not " +
                values.Text("rate") + " (--rate)";
        return false;
    }
    if (follow && !values.Given("rate") && inRate > 0 && format.codecFormat != nullptr) {
        const int32_t rate = rule->rates.empty() ? inRate : Nearest(rule->rates, inRate);
        values.Set("rate", std::to_string(rate));
    }
    if (follow && rule->channels && !values.Given("channels") && inChannels > 0)
        values.Set("channels", inChannels == 1 ? "1" : "2");

    const int32_t rate = values.Int("rate");
    const bool mono = values.Int("channels") == 1;
    if (name == "mp3" || name == "mp2") {
        // The option string and the presets bring their own bit rates.
        if (values.Text("lame").empty() && values.Int("preset") == 0 && values.Int("alt-preset") == 0) {
            const bool mpeg1 = rate >= 32000;
            const int32_t* table = !mpeg1 ? kMpeg2Lower : name == "mp3" ? kMpeg1LayerIII : kMpeg1LayerII;
            // Each of the three tables holds 14 rates in rising order. The checks below use this
            // length and take table[0] and table[n - 1] as the lowest and highest rate, so a
            // changed table must keep both properties.
            const size_t n = 14;
            const std::string at = name + " at " + std::to_string(rate) + " Hz takes ";
            for (const char* option : {"bitrate", "max-bitrate"}) {
                if (!values.Given(option) || (std::string_view(option) == "max-bitrate" && values.Int(option) == 0))
                    continue;
                // The same number can pass or fail by rate: mp3 with --bitrate 144 is refused at
                // 44100 Hz but taken at 22050 Hz.
                if (!Contains(table, n, values.Int(option))) {
                    error = at + ListOf(table, n) + " kbit/s, not " + values.Text(option) + " (--" + option + ")";
                    return false;
                }
            }
            // An average need not be a table entry, so just the ends count: mp3 at 44100 Hz takes
            // --abr 100, though no frame rate of 100 is listed.
            if (values.Given("abr") && (values.Int("abr") < table[0] || values.Int("abr") > table[n - 1])) {
                error = at + std::to_string(table[0]) + " to " + std::to_string(table[n - 1]) +
                        " kbit/s on average, not " + values.Text("abr") + " (--abr)";
                return false;
            }
            // The parser's range also lets -1 through, the default that means constant rate; typed
            // by the user it is refused here.
            if (values.Given("vbr-quality") && (values.Int("vbr-quality") < 0 || values.Int("vbr-quality") > 9)) {
                error = "--vbr-quality takes 0 (best) to 9, not " + values.Text("vbr-quality");
                return false;
            }
            // The default bit rate where the rate's MPEG version cannot code it.
            if (!values.Given("bitrate") && !Contains(table, n, values.Int("bitrate")))
                values.Set("bitrate", std::to_string(table[n - 1]));
        }
    } else if (name == "ogg" && !values.Given("bitrate") && !values.Given("quality") &&
               values.Int("quality") < 0) {
        // The default nominal bit rate moves into what the encoder codes at
        // the chosen rate and channels.
        for (const VorbisWindow& w : kVorbisWindows) {
            if (w.rate != rate) continue;
            const int32_t lo = mono ? w.monoMin : w.otherMin, hi = mono ? w.monoMax : w.otherMax;
            const int32_t b = values.Int("bitrate");
            // At 8000 Hz mono the window is 8 to 24, so the default of 128 becomes 24; at 44100 Hz
            // stereo it is 48 to 256 and 128 stays. 0 means not set and is kept.
            if (b != 0 && (b < lo || b > hi)) values.Set("bitrate", std::to_string(b < lo ? lo : hi));
        }
    }
    return true;
}

}  // namespace qel::cli
