// A small MPEG audio frame decoder as the decoder adapter expects it: an
// instance with a codec module and an input module, one streaming input fed
// by messages, and one decoded frame at a time in the instance's own buffer,
// described by an output and a stream description.
//
// Every result is a 32-bit code: 0 or more is success, negative is failure.
#pragma once

#include <cstdint>

namespace qel::mpegaudio {

using Result = int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kErrFailed = -1;        // bad argument, wrong state, out of memory
inline constexpr Result kErrNeedMore = -2;      // no complete frame in the buffer yet
inline constexpr Result kErrNotDecodable = -3;  // the decoder gave up on the data
inline constexpr Result kErrNoProperty = -4;

// Append the given bytes to the streaming input.
inline constexpr int32_t kMsgAppendData = 4097;
// No more bytes follow for now: complete frames are decoded without waiting
// for the next frame's header to confirm them (so that a stream of a single
// frame decodes). The next kMsgAppendData goes back to confirming.
inline constexpr int32_t kMsgEndOfData = 4098;
// What a streaming input holds at most; the adapter keeps it far below by
// decoding after every small piece.
inline constexpr int32_t kStreamBufferCapacity = 65536;

enum class ModuleKind : int32_t { Codec = 1, Input = 2 };

struct ModuleDesc {
    ModuleKind kind;
    const char* name;
};

// The decoder's own MPEG audio codec (Layers I, II and III) and its memory input.
const ModuleDesc* MpegAudioCodecModule();
const ModuleDesc* MemoryInputModule();

// The frame last decoded: interleaved samples in the instance's buffer,
// valid until the next DecodeFrame.
struct OutputDesc {
    const uint8_t* samples = nullptr;
    int32_t samplesPerChannel = 0;
    int32_t bytesPerSample = 0;
    int32_t channels = 0;
};

struct Property {
    const char* name = nullptr;
    int32_t value = 0;
};

struct PropertyList {
    static constexpr int32_t kMax = 4;
    Property items[kMax];
    int32_t count = 0;
};

// The stream as of the frame last decoded: rate in Hz, bit rate in kbit/s,
// and the integer properties "mpeg/level" (1 MPEG-1, 2 MPEG-2, 0 MPEG-2.5)
// and "mpeg/layer".
struct StreamDesc {
    int32_t sampleRate = 0;
    int32_t bitrate = 0;
    PropertyList properties;
};

struct Decoder;

Result CreateDecoder(Decoder** out);
Result AddCodecModule(Decoder* decoder, const ModuleDesc* module);
Result AddInputModule(Decoder* decoder, const ModuleDesc* module);
// Only an input without a name exists: a streaming buffer fed by
// kMsgAppendData. A null module takes any input module added before.
Result CreateInput(Decoder* decoder, const char* name, const ModuleDesc* module);
Result OpenInput(Decoder* decoder);
Result SendInputMessage(Decoder* decoder, int32_t code, const void* data, int32_t bytes);
// Decodes the next complete frame. The output buffer must be null: frames are
// decoded into the instance's own buffer.
Result DecodeFrame(Decoder* decoder, void* outputBuffer);
const OutputDesc* GetOutputDesc(const Decoder* decoder);
const StreamDesc* GetStreamDesc(const Decoder* decoder);
Result GetIntProperty(const PropertyList* list, const char* name, int32_t* value);
Result DeleteDecoder(Decoder* decoder);

}  // namespace qel::mpegaudio
