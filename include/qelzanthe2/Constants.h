// The enumerations of the engine's type description, the ACM format record
// that SetFormatACM takes, and the error texts.
#pragma once

#include <cstdint>

namespace qel {

enum FrequencyConstants : int32_t {
    FQ_96_KHZ = 96000,
    FQ_88_KHZ = 88200,
    FQ_48_KHZ = 48000,
    FQ_44_KHZ = 44100,
    FQ_32_KHZ = 32000,
    FQ_24_KHZ = 24000,
    FQ_22_KHZ = 22050,
    FQ_16_KHZ = 16000,
    FQ_12_KHZ = 12000,
    FQ_11_KHZ = 11025,
    FQ_8_KHZ = 8000,
    FQ_6_KHZ = 6000,
};

// The sample rates (Hz) and channel counts the engine converts between. The
// host's array format and the rate of a selected format must lie within them
// or set-up is refused; a decoded stream whose header gives a rate or channel
// count outside them is refused like a damaged one.
inline constexpr int32_t kMinSampleRate = 1000;
inline constexpr int32_t kMaxSampleRate = 768000;
inline constexpr int32_t kMinChannels = 1;
inline constexpr int32_t kMaxChannels = 2;

enum ChannelsConstants : int32_t {
    MONO = 1,
    STEREO = 2,
};

enum FormatTypeConstants : int32_t {
    DEFAULT = 0,
    WAV = 1,
    MP3 = 2,
    VOX = 3,
    RAW = 4,
    G726 = 5,
    OGG = 6,
    G721 = 7,
    G723 = 8,
    AVI = 9,
    MPC = 10,
    MP2 = 12,
    WMA = 11,
    G729 = 13,
    G722 = 14,
    FLAC = 15,
    OPUS = 16,
};

enum BitrateConstants : int32_t {
    BR_350_KBPS = 350,
    BR_320_KBPS = 320,
    BR_256_KBPS = 256,
    BR_224_KBPS = 224,
    BR_192_KBPS = 192,
    BR_160_KBPS = 160,
    BR_128_KBPS = 128,
    BR_112_KBPS = 112,
    BR_96_KBPS = 96,
    BR_80_KBPS = 80,
    BR_64_KBPS = 64,
    BR_56_KBPS = 56,
    BR_48_KBPS = 48,
    BR_40_KBPS = 40,
    BR_32_KBPS = 32,
    BR_24_KBPS = 24,
    BR_16_KBPS = 16,
    BR_8_KBPS = 8,
    BR_NONE = 0,
};

enum ErrorConstants : int32_t {
    NOERRORS = 0,
    BUSY = -10,
    MEMORY = -11,
    FORMATFILE = -12,
    FORMATNOTSUPPORT = -13,
    OUTDRIVER = -14,
    INPDRIVER = -15,
    MIXERDRIVER = -16,
    ACMDRIVER = -17,
    FILEACCESS = -18,
    INVALIDOPERATION = -19,
    INVALIDPARAM = -20,
    ASPIDRIVER = -21,
    CONTROLNOTINSTALLED = -22,
    INDEXOUTOFRANGE = -23,
    STREAM = -24,
    UNEXPECTED = -40,
};

enum BitsPerSampleConstants : int32_t {
    BPS_2_BIT = 2,
    BPS_3_BIT = 3,
    BPS_4_BIT = 4,
    BPS_5_BIT = 5,
    BPS_8_BIT = 8,
    BPS_16_BIT = 16,
    BPS_24_BIT = 24,
    BPS_32_BIT = 32,
};

enum Mp3LameMethodConstants : int32_t {
    VBR_NONE = -1,
    VBR_DEFAULT = 0,
    VBR_OLD = 1,
    VBR_NEW = 2,
    VBR_MTRH = 3,
    VBR_ABR = 4,
};

// The engine's Resampler property: which converter changes the sample rate.
enum ResamplerConstants : int32_t {
    RS_CLASSIC = 0,    // the engine's own (linear interpolation), as it has always been
    RS_HIGH = 1,       // band-limited, high-quality recipe
    RS_VERY_HIGH = 2,  // band-limited, very-high-quality recipe
};

enum Mp3LameTypeStereoConstants : int32_t {
    SIMPLY = 1,
    JOINTSTEREO = 2,
    FORCEDJOINTSTEREO = 3,
    DUALCHANNEL = 4,
};

// The record SetFormatACM takes; its field order is not that of WAVEFORMATEX.
struct ACMFormat {
    int32_t nAvgBytesPerSec;
    int16_t nBlockAlign;
    int16_t nChannels;
    int32_t nSamplesPerSec;
    int16_t wBitsPerSample;
    int16_t wFormatTag;
    int16_t cbSize;
};

// Texts kept with the error codes: index 0 holds UNEXPECTED's, index i (1 to
// 15) that of code -(9 + i).
inline constexpr int kErrorTextCount = 16;
extern const char16_t* const kErrorTexts[kErrorTextCount];

// The text of an error code, or nullptr for NOERRORS and unknown codes.
const char16_t* ErrorText(int32_t code);
// The same text as UTF-8 (all texts are ASCII), or nullptr.
const char* ErrorTextUtf8(int32_t code);

}  // namespace qel
