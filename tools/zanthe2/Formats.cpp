#include "Formats.h"

#include <charconv>
#include <string>
#include <vector>

namespace qel::cli {

namespace {

PcmFormat MonoAtRate(const COptionValues& v) {
    return {v.Int("rate"), 1};
}

const FormatOption kRate8000{"rate", "8000", "sample rate of the coded stream, Hz", EngineRates()};
const FormatOption kChannels1{"channels", "1", "channels of the coded stream", EngineChannels()};

PcmFormat AtRateAndChannels(const COptionValues& v) {
    return {v.Int("rate"), v.Int("channels")};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The extra bytes of a format record: whole hex pairs, at most what the
// record holds after its 18 bytes.
constexpr size_t kMaxExtraBytes = 162;

bool IsExtraHex(std::string_view hex) {
    if (hex.size() % 2 != 0 || hex.size() > 2 * kMaxExtraBytes) return false;
    for (char c : hex)
        if (HexDigit(c) < 0) return false;
    return true;
}

// The VOX dialects by name, as SetFormatVOX numbers them: the system's own
// (0), standard OKI/Dialogic ADPCM (1) and the same with sox's arithmetic (2).
int VoxVariantNumber(std::string_view name) {
    return name == "standard" ? 1 : name == "sox" ? 2 : 0;
}
bool IsVoxVariant(std::string_view name) {
    return name == "system" || name == "standard" || name == "sox";
}

// A host-described record: the fields as given, then the extra bytes,
// whose count becomes the extra size (--extra was checked by the parser;
// should it still not parse, the extra size is one no driver takes).
void SelectAcm(CZanthe2& e, const COptionValues& v) {
    const std::string& hex = v.Text("extra");
    std::vector<uint8_t> extra;
    const bool valid = IsExtraHex(hex);
    for (size_t i = 0; valid && i < hex.size(); i += 2)
        extra.push_back(static_cast<uint8_t>(HexDigit(hex[i]) << 4 | HexDigit(hex[i + 1])));
    ACMFormat f{};
    f.wFormatTag = static_cast<int16_t>(v.Int("tag"));
    f.nChannels = static_cast<int16_t>(v.Int("channels"));
    f.nSamplesPerSec = v.Int("rate");
    f.wBitsPerSample = static_cast<int16_t>(v.Int("bits"));
    f.nBlockAlign = static_cast<int16_t>(v.Int("block-align"));
    f.nAvgBytesPerSec = v.Int("avg-bytes");
    f.cbSize = static_cast<int16_t>(valid ? extra.size() : 0xFFFF);
    e.SetFormatACM(f);
    if (valid && !extra.empty()) e.SetFormatACM_cbArray(extra);
}

// The channel setting of the MPEG selections: 1 mono, 2 stereo, 3 joint
// stereo, 4 dual channel; every setting but mono codes two channels.
PcmFormat MpegFormat(const COptionValues& v) {
    return {v.Int("rate"), v.Int("channels") == 1 ? 1 : 2};
}

// Layer II's highest bit rate; Layer III's is 320.
const std::vector<FormatOption> kMpegOptions = {
    {"rate", "44100", "sample rate, Hz (decoding: the PCM side's, the stream tells its own)", EngineRates()},
    {"bitrate", "128", "bit rate, kbit/s", ValueRange::Between(8, 384)},
    {"channels", "2", "1 mono, 2 stereo, 3 joint stereo, 4 dual channel", ValueRange::Between(1, 4)},
};

// --lame, --preset and --alt-preset build MP3 settings of their own (lame's
// options first, then the presets); without any of them the numbers select as
// SetFormatMP3 does.
// --vbr-quality and --abr give what the same lame options give: lame's
// variable-rate method and its whole bit-rate range, which --bitrate (the
// lowest, as lame's -b) and --max-bitrate (lame's -B) narrow when given.
ComPtr<CZanthe2LameEnc> VariableRateSettings(const COptionValues& v) {
    const int32_t quality = v.Int("vbr-quality"), abr = v.Int("abr");
    if (quality < 0 && abr == 0) return nullptr;
    ComPtr<CZanthe2LameEnc> s = CZanthe2LameEnc::Create();
    LameSettings& r = s->Settings();
    r.Frequency = v.Int("rate");
    r.Channels = static_cast<int16_t>(v.Int("channels") == 1 ? 1 : 2);
    r.Bitrate = static_cast<int16_t>(v.Given("bitrate") ? v.Int("bitrate") : 0);
    r.VbrBitrate = static_cast<int16_t>(v.Int("max-bitrate"));
    // lame's own defaults: joint stereo and its quality 3.
    r.TypeStereo = 2;
    r.EncoderQuality = 3;
    if (abr != 0) {
        r.VbrCodingMethod = 4;
        r.AbrBitrate = static_cast<int16_t>(abr);
    } else {
        r.VbrCodingMethod = 3;
        r.VbrQuality = static_cast<int16_t>(quality);
    }
    return s;
}

ComPtr<CZanthe2LameEnc> Mp3Settings(const COptionValues& v) {
    if (ComPtr<CZanthe2LameEnc> vbr = VariableRateSettings(v)) return vbr;
    const std::string& options = v.Text("lame");
    const int32_t preset = v.Int("preset"), altPreset = v.Int("alt-preset");
    if (options.empty() && preset == 0 && altPreset == 0) return nullptr;
    ComPtr<CZanthe2LameEnc> s = CZanthe2LameEnc::Create();
    // The stream's rate and channels (the input's unless given) are where
    // the option string starts; --resample, -m and the presets change them.
    s->Frequency(v.Int("rate"));
    s->Settings().Channels = static_cast<int16_t>(v.Int("channels") == 1 ? 1 : 2);
    // (Refused words were refused when the command line was read.)
    std::string refusal;
    if (!options.empty()) s->SetParamsFromLameArguments(options, refusal);
    if (preset != 0) s->SetParamsFromPreset(static_cast<int16_t>(preset));
    if (altPreset != 0) s->SetParamsFromAltPreset(static_cast<int16_t>(altPreset));
    return s;
}

PcmFormat Mp3Format(const COptionValues& v) {
    if (const ComPtr<CZanthe2LameEnc> s = Mp3Settings(v)) return {s->Frequency(), s->Channels() == 1 ? 1 : 2};
    return MpegFormat(v);
}

std::vector<FormatOption> Mp3Options() {
    std::vector<FormatOption> options = kMpegOptions;
    // The MP3 settings know mono and stereo only; joint stereo and dual
    // channel come through --lame "-m j" or "-m d".
    for (FormatOption& o : options) {
        if (std::string_view(o.name) == "channels") {
            o.help = "1 mono, 2 stereo";
            o.range = ValueRange::Between(1, 2);
        }
        if (std::string_view(o.name) == "bitrate") o.range = ValueRange::Between(8, 320);
    }
    options.push_back({"lame", "", "lame's own options, as lame reads them (\"-V 2\", \"--abr 160 -m j\", "
                       "\"--preset standard\"); the stream keeps --rate and --channels (the input's) unless "
                       "--resample, -m m or -a change them; --bitrate is then not used",
                       ValueRange::Text()});
    options.push_back({"preset", "0", "numbered preset (1-11, 101-105) applied after --lame", PresetRange()});
    options.push_back({"alt-preset", "0", "alternative preset (1-5) applied after --preset", AltPresetRange()});
    options.push_back({"vbr-quality", "-1", "variable bit rate of this quality, 0 (best) to 9, as lame -V; "
                       "-1: constant --bitrate", ValueRange::Between(-1, 9)});
    options.push_back({"abr", "0", "average bit rate, kbit/s, as lame --abr (0: not used)",
                       ValueRange::Between(0, 320)});
    options.push_back({"max-bitrate", "0", "with --vbr-quality or --abr: the highest bit rate, kbit/s, as lame -B "
                       "(0: the encoder's); --bitrate given is then the lowest, as lame -b",
                       ValueRange::Between(0, 320)});
    return options;
}

// Far above what libvorbis codes at any rate the engine takes.
const ValueRange kOggBitrates = ValueRange::Between(0, 2000);

}  // namespace

std::string LameArgumentsRefusal(std::string_view arguments) {
    ComPtr<CZanthe2LameEnc> s = CZanthe2LameEnc::Create();
    std::string refusal;
    if (s) s->SetParamsFromLameArguments(arguments, refusal);
    return refusal;
}

bool Mp3InfoTagWanted(const COptionValues& v) {
    const ComPtr<CZanthe2LameEnc> s = Mp3Settings(v);
    return !s || s->WritingVBRHeader() != 0;
}

ValueRange PresetRange() { return {{{0, 11}, {101, 105}}}; }
ValueRange AltPresetRange() { return ValueRange::Between(0, 5); }

ValueRange EngineRates() { return ValueRange::Between(kMinSampleRate, kMaxSampleRate); }
ValueRange EngineChannels() { return ValueRange::Between(kMinChannels, kMaxChannels); }

ValueRange ValueRange::OneOf(std::initializer_list<int32_t> values) {
    ValueRange r;
    for (int32_t v : values) r.spans.push_back({v, v});
    return r;
}

bool ValueRange::Accepts(std::string_view text, int32_t& number) const {
    number = 0;
    if (!Numeric()) return check == nullptr || check(text);
    if (!ParseInt32(text, number)) return false;
    for (const Span& s : spans)
        if (number >= s.min && number <= s.max) return true;
    return false;
}

std::string ValueRange::Describe() const {
    if (!Numeric()) return accepted;
    std::string text;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) text += i + 1 == spans.size() ? " or " : ", ";
        text += std::to_string(spans[i].min);
        if (spans[i].max != spans[i].min) text += " to " + std::to_string(spans[i].max);
    }
    return text;
}

std::string RangeMessage(std::string_view name, const ValueRange& range, std::string_view value,
                         const char* format) {
    // A value is quoted, but not at any length.
    constexpr size_t kQuoted = 24;
    std::string quoted(value.substr(0, kQuoted));
    if (value.size() > kQuoted) quoted += "...";
    std::string text = "--" + std::string(name);
    if (format != nullptr) text += " for " + std::string(format);
    return text + " takes " + range.Describe() + ", not '" + quoted + "'";
}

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
         {kRate8000, {"bits", "3", "code width: 3 or 5", ValueRange::OneOf({3, 5})}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatG723(v.Int("rate"), v.Int("bits")); },
         MonoAtRate},
        {"g726",
         "G.726 ADPCM, 2- to 5-bit codes (16 to 40 kbit/s at 8000 Hz)",
         G726,
         {kRate8000, {"bits", "4", "code width: 2, 3, 4 or 5", ValueRange::Between(2, 5)}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatG726(v.Int("rate"), v.Int("bits")); },
         MonoAtRate},
        {"vox",
         "VOX (Dialogic) ADPCM, 4-bit codes of 12-bit samples",
         VOX,
         {kRate8000,
          {"variant", "system",
           "system: this engine's own coder (1/32 decay); standard: OKI/Dialogic ADPCM (no decay); "
           "sox: OKI/Dialogic ADPCM as sox, ffmpeg and libsndfile round it",
           ValueRange::Text(IsVoxVariant, "system, standard or sox")}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatVOX(v.Int("rate"), VoxVariantNumber(v.Text("variant"))); },
         MonoAtRate},
        {"pcm",
         "linear PCM of 8, 16, 24 or 32 bits (WAV)",
         WAV,
         {kRate8000, kChannels1, {"bits", "16", "bits per sample: 8, 16, 24 or 32", ValueRange::OneOf({8, 16, 24, 32})}},
         [](CZanthe2& e, const COptionValues& v) {
             e.SetFormatPCM(v.Int("rate"), v.Int("channels"), v.Int("bits"));
         },
         AtRateAndChannels},
        {"alaw",
         "G.711 A-law, 8 bits per sample (WAV)",
         WAV,
         {kRate8000, kChannels1},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatALAW(v.Int("rate"), v.Int("channels")); },
         AtRateAndChannels},
        {"ulaw",
         "G.711 u-law, 8 bits per sample (WAV)",
         WAV,
         {kRate8000, kChannels1},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatULAW(v.Int("rate"), v.Int("channels")); },
         AtRateAndChannels},
        {"gsm",
         "GSM 6.10, 65-byte blocks of 320 samples (WAV)",
         WAV,
         {kRate8000},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatGSM(v.Int("rate")); },
         MonoAtRate},
        {"adpcm",
         "Microsoft ADPCM, 4-bit codes in blocks (WAV)",
         WAV,
         {{"rate", "44100", "sample rate: 8000, 11025, 22050 or 44100 Hz", EngineRates()},
          {"channels", "2", "channels: 1 or 2", EngineChannels()}},
         [](CZanthe2& e, const COptionValues& v) { e.SetFormatADPCM(v.Int("rate"), v.Int("channels")); },
         AtRateAndChannels},
        {"dsp",
         "DSP Group TrueSpeech, 32-byte blocks of 240 samples at 8000 Hz (WAV)",
         WAV,
         {},
         [](CZanthe2& e, const COptionValues&) { e.SetFormatDSP(); },
         [](const COptionValues&) { return PcmFormat{8000, 1}; }},
        {"acm",
         "any WAV format record: the fields and extra bytes as given",
         WAV,
         {{"tag", "1", "format tag", ValueRange::Between(0, 65535)},
          kRate8000,
          kChannels1,
          {"bits", "16", "bits per sample", ValueRange::Between(0, 32767)},
          {"block-align", "2", "block align, bytes", ValueRange::Between(0, 32767)},
          {"avg-bytes", "16000", "average bytes per second", ValueRange::Between(0, INT32_MAX)},
          {"extra", "", "extra bytes in hex (their count is the extra size)",
           ValueRange::Text(IsExtraHex, "pairs of hex digits, at most 162 bytes")}},
         SelectAcm,
         [](const COptionValues& v) {
             return PcmFormat{v.Int("rate"), v.Int("channels") > 2 ? 2 : v.Int("channels")};
         }},
        {"wav",
         "decoding only: the WAV format record of the input file's format chunk",
         WAV,
         {},
         [](CZanthe2&, const COptionValues&) {},
         nullptr},
        {"mp2",
         "MPEG-1/2 Audio Layer II (32000-48000 Hz, or 16000-24000 Hz as MPEG-2); decodes any MPEG audio",
         MP2,
         kMpegOptions,
         [](CZanthe2& e, const COptionValues& v) {
             e.SetFormatMP2(v.Int("rate"), v.Int("bitrate"), v.Int("channels"));
         },
         MpegFormat},
        {"mp3",
         "MPEG Audio Layer III; decodes any MPEG audio (Layers I, II, III; MPEG-1, 2 and 2.5)",
         MP3,
         Mp3Options(),
         [](CZanthe2& e, const COptionValues& v) {
             if (const ComPtr<CZanthe2LameEnc> s = Mp3Settings(v))
                 e.SetFormatMP3Ex(s.get());
             else
                 e.SetFormatMP3(v.Int("rate"), v.Int("bitrate"), v.Int("channels"));
         },
         Mp3Format},
        {"ogg",
         "Ogg Vorbis, managed bit rate or quality; decodes any Ogg Vorbis stream",
         OGG,
         {{"rate", "44100", "sample rate of the coded stream, Hz", EngineRates()},
          {"channels", "2", "1 or 2", EngineChannels()},
          {"bitrate", "128", "nominal bit rate, kbit/s (0: not set)", kOggBitrates},
          {"min-bitrate", "0", "lowest bit rate, kbit/s (0: not set)", kOggBitrates},
          {"max-bitrate", "0", "highest bit rate, kbit/s (0: not set)", kOggBitrates},
          {"quality", "-1", "quality in thousandths, 0 to 1000; -1 for the managed bit rate",
           ValueRange::Between(-1, 1000)}},
         [](CZanthe2& e, const COptionValues& v) {
             e.SetFormatOggVorbis(v.Int("rate"), v.Int("channels"), v.Int("bitrate"), v.Int("min-bitrate"),
                                  v.Int("max-bitrate"), static_cast<int16_t>(v.Int("quality")));
         },
         [](const COptionValues& v) { return PcmFormat{v.Int("rate"), v.Int("channels")}; }},
    };
    return table;
}

const FormatEntry* FindFormat(std::string_view name) {
    for (const FormatEntry& f : Formats()) {
        const std::string_view own = f.name;
        if (own.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < own.size(); ++i)
            same = own[i] == (name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
        if (same) return &f;
    }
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
