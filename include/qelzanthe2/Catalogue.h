// The catalogue of formats: one descriptor per format, the only place that
// says what a format is. Its names and the spellings people type, the type
// InitEncoder/InitDecoder take, its directions and options (defaults, what
// each accepts, a help line), the rates and bit rates it codes, how the coded
// format follows the input when the caller gives none, its container and
// file extension, how its bytes are recognised, and the selection it makes.
// The program, the C interface and the Python package all read it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel {

// The values an option accepts. A numeric option takes a whole decimal number
// in one of its spans; a text option takes what its check accepts (any text
// without a check).
struct ValueRange {
    struct Span {
        int32_t min, max;
    };
    std::vector<Span> spans;                    // empty: a text option
    bool (*check)(std::string_view) = nullptr;  // text options only
    const char* accepted = "any text";          // text options: what check accepts
    const char* unit = nullptr;                 // numeric options: what a number means, for refusals

    static ValueRange Between(int32_t min, int32_t max) { return {{{min, max}}}; }
    static ValueRange OneOf(std::initializer_list<int32_t> values);
    static ValueRange Text(bool (*check)(std::string_view) = nullptr, const char* accepted = "any text") {
        return {{}, check, accepted};
    }

    // The same range, saying what its numbers mean ("thousandths ...").
    ValueRange In(const char* what) const {
        ValueRange r = *this;
        r.unit = what;
        return r;
    }

    bool Numeric() const { return !spans.empty(); }
    // The number (numeric options) when `text` is accepted.
    bool Accepts(std::string_view text, int32_t& number) const;
    // "1 to 4", "3 or 5", "0, 1 to 11 or 101 to 105" (and the unit), or `accepted`.
    std::string Describe() const;
};

// "--NAME takes RANGE, not 'VALUE'" (a long value is cut short), or
// "--NAME for FORMAT takes ..." when `format` is given.
std::string RangeMessage(std::string_view name, const ValueRange& range, std::string_view value,
                         const char* format = nullptr);

// The engine's sample rates and channel counts, as options take them.
ValueRange EngineRates();
ValueRange EngineChannels();
// The MP3 presets: 0 for none, the numbered rows; the alternative ones.
ValueRange PresetRange();
ValueRange AltPresetRange();

// What an option stands for, so that a caller knows which ones follow the
// input (rate, channels) and which one is the bit rate.
enum class OptionRole : int32_t { kOther = 0, kRate = 1, kChannels = 2, kBitrate = 3 };

struct FormatOption {
    const char* name;          // "bits", "min-bitrate"
    const char* defaultValue;  // the selection method's default, as text
    const char* help;
    ValueRange range;
    OptionRole role = OptionRole::kOther;
};

// The options of one job by name, as text, with the defaults filled in.
class FormatValues {
  public:
    int32_t Int(const std::string& name) const;
    const std::string& Text(const std::string& name) const;
    void Set(const std::string& name, std::string value) { m_values[name] = std::move(value); }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // Whether the value came from the caller (not a default).
    void MarkGiven(const std::string& name) { m_given.insert(name); }
    bool Given(const std::string& name) const { return m_given.count(name) != 0; }

  private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_given;
};

// The PCM a format's coder runs at; rate 0 when the stream decides.
struct CodedPcm {
    int32_t rate = 0;
    int32_t channels = 0;
};

enum FormatDirections : uint32_t { kFormatEncodes = 1, kFormatDecodes = 2 };

enum class FormatContainer : int32_t {
    kRaw = 0,             // bare codes: nothing in the bytes says rate or format
    kWave = 1,            // a WAVE file whose format chunk holds the record
    kSelfDescribing = 2,  // the stream's own headers tell rate and channels
};

// What the first bytes of an input are.
struct StreamType {
    enum Kind { kUnknown, kWave, kOgg, kMpeg, kOggOpus, kFlac } kind = kUnknown;
    int32_t rate = 0, channels = 0;  // 0: not told by the header
    int32_t mpegLayer = 0;           // 1, 2 or 3 for MPEG audio
    std::string description;         // "MPEG-2 Layer III, 22050 Hz, mono"
};

struct FormatDescriptor {
    const char* name;  // the program's name
    // Other spellings that find it ("mulaw", "u-law", "g711u").
    std::vector<const char*> aliases;
    const char* summary;
    int32_t type;  // FormatTypeConstants, as InitEncoder/InitDecoder take it
    uint32_t directions;
    FormatContainer container;
    const char* extension;  // the file name extension of its files, without the dot
    uint16_t waveTag;       // the format chunk's tag of its WAVE files; 0 for none
    std::vector<FormatOption> options;
    // The rates it codes (empty: any rate of the engine's range). A rate the
    // caller gives must be one of them when strictRates; one that follows the
    // input becomes the nearest of them.
    std::vector<int32_t> rates;
    bool strictRates;
    // The coded channels follow the input's (1 or 2) when not given.
    bool followsChannels;
    // Records the selection in the engine (only records: InitEncoder/
    // InitDecoder decide whether it runs).
    void (*select)(CZanthe2& engine, const FormatValues& values);
    // The coded rate and channels of the options; nullptr for a format that
    // only decodes.
    CodedPcm (*coded)(const FormatValues& values);
    // The bit rates (kbit/s) it codes at a coded rate and channel count, as
    // the codec library takes them; empty where no list applies.
    std::vector<int32_t> (*bitrates)(int32_t rate, int32_t channels);
    // Reads what the first bytes are (formats whose streams describe
    // themselves); kUnknown when they are not its own. wholeInput: the bytes
    // are all of the input.
    StreamType (*recognise)(std::span<const uint8_t> head, bool wholeInput);
    // Which other tools read what it writes and write what it reads ("" when
    // none is known).
    const char* elsewhere = "";

    bool Encodes() const { return (directions & kFormatEncodes) != 0; }
    bool Decodes() const { return (directions & kFormatDecodes) != 0; }
    const FormatOption* Option(std::string_view name) const;
};

// Every format, in the order `zanthe2 formats` lists them.
const std::vector<FormatDescriptor>& FormatCatalogue();
// By name or alias, any case; nullptr for none.
const FormatDescriptor* FindFormat(std::string_view name);
// The format that writes WAVE files of this format chunk tag (the WAV
// formats), nullptr for none.
const FormatDescriptor* FindWaveFormat(uint16_t tag);
// The format whose files carry this extension (no dot, any case).
const FormatDescriptor* FindFormatByExtension(std::string_view extension);
// The catalogue's name of a FormatTypeConstants value ("g726"), and the
// words for a WAVE format chunk tag ("u-law (format tag 0x0007)").
const char* FormatTypeName(int32_t type);
std::string WaveTagWords(uint16_t tag);

// The option defaults of a format.
FormatValues DefaultValues(const FormatDescriptor& format);
// Takes one option given by the caller: the value checked against what the
// option accepts. False with `why` ("g726 has no option 'x' (options: rate,
// bits)", "--bits for g726 takes 2 to 5, not '7'").
bool SetOption(const FormatDescriptor& format, FormatValues& values, std::string_view name, std::string_view value,
               std::string& why);

// The coded format of an encoding job: what the caller did not give follows
// the input (its rate and channels where the format takes them, else the
// format's nearest), and defaults the coded rate cannot take move into what it
// codes. inRate/inChannels: the PCM the engine is handed; follow false (raw
// input, which has no format of its own) only checks what was given. False
// with `why` set ("mp3 takes 8000, 11025, ... Hz, not 12345 (--rate)").
// `refused` (may be null) receives the name of the option refused.
bool ChooseCodedFormat(const FormatDescriptor& format, FormatValues& values, int32_t inRate, int32_t inChannels,
                       bool follow, std::string& why, std::string* refused = nullptr);

// Selects the format with these options and sets the direction up. False
// with `why` set to the engine's refusal.
bool SetUpFormat(CZanthe2& engine, const FormatDescriptor& format, const FormatValues& values, bool encode,
                 std::string& why);

// Why lame's options given to mp3's "lame" option are refused; empty when
// they are taken.
std::string LameArgumentsRefusal(std::string_view arguments);
// Whether the MP3 settings of these options keep lame's information frame
// (lame's -t drops it).
bool Mp3InfoTagWanted(const FormatValues& values);

// "8000, 11025 or 16000": a list as the refusals say it.
std::string ListOf(const int32_t* values, size_t n);

// The bytes an ID3v2 tag at the start takes (0 without one); needs the
// first 10 bytes.
size_t Id3v2Length(std::span<const uint8_t> head);
// The bytes that ID3v2 tags one after another at the start take.
size_t Id3v2ChainLength(std::span<const uint8_t> head);
// head: the first bytes of an input (a few KiB past any ID3v2 tags): a WAVE
// file, or a stream some format recognises as its own. wholeInput: head is
// all of it, so a frame that ends where head ends is a whole stream.
StreamType DetectStreamType(std::span<const uint8_t> head, bool wholeInput = false);
// The format that decodes what DetectStreamType found (nullptr for kUnknown).
const FormatDescriptor* FormatOfStream(const StreamType& found);

}  // namespace qel
