// The one interface per direction that the pipelines call: every codec kind
// is one implementation of it (pipeline/kinds/), picked from a table at
// set-up. The pipelines carry, convert and call; they know no codec.
//
// Output: every kind appends to the sink it is given (platform/output_sink.h)
// and never writes over what the sink held before the call; the pipeline
// hands it the host's result itself wherever no conversion follows.
//
// Lifecycle, the same for every kind: Open starts a stream; Encode/Decode
// code blocks; Finish ends the stream with everything it was given (padded
// to whole frames where the format needs it); Close releases it. After
// Finish the pipeline closes the codec and opens it again from the same
// selections, so that the next stream shares nothing with the old one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/FormatSelections.h"
#include "platform/output_sink.h"

namespace qel {

// Linear 16-bit PCM: rate and channel count; rate 0 while unknown.
struct PcmFormat {
    int32_t rate = 0;
    int16_t channels = 0;

    bool Known() const { return rate > 0 && channels > 0; }
    bool operator==(const PcmFormat&) const = default;
};

class CStreamEncoder {
public:
    virtual ~CStreamEncoder() = default;

    // Opens a stream in the selected format; `input` receives the PCM format
    // the codec takes. False when the selection cannot run.
    virtual bool Open(const FormatSelections& formats, PcmFormat& input) = 0;
    // Estimate of the bytes Encode writes for `pcmBytes` bytes of input
    // PCM; -1 when no estimate fits.
    virtual int64_t OutputSize(int64_t pcmBytes) const { return pcmBytes; }
    // Codes up to `count` (> 0) values, appending the bytes to `output`.
    // Returns the values used; the caller carries the rest in front of the
    // next block.
    virtual int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) = 0;
    // Ends the stream: codes the `count` values the caller still carries and
    // whatever the codec holds, appending to `output`. The pipeline then
    // closes and opens the codec again for the next stream.
    virtual void Finish(const int16_t* values, int32_t count, COutputSink& output) = 0;
    // What to write over the start of the stream the last Finish ended, for
    // formats whose first frame can only be filled in once the stream is
    // complete (MP3's tag frame); empty for the others.
    virtual const std::vector<uint8_t>& FinishedHeader() const {
        static const std::vector<uint8_t> none;
        return none;
    }
    virtual void Close() {}
};

class CStreamDecoder {
public:
    virtual ~CStreamDecoder() = default;

    virtual bool Open(const FormatSelections& formats) = 0;
    // The format of the PCM the last call wrote: the selection's for kinds
    // with a fixed format, the stream's own once its headers have been read
    // (unknown before).
    virtual PcmFormat Format() const = 0;
    // The format to size estimates by while the stream's is unknown.
    virtual PcmFormat Assumed() const { return Format(); }
    // The codec's expansion of n input bytes into PCM bytes, or -1.
    virtual int64_t Expansion(int64_t n) const { return n; }
    // Decodes up to n bytes, appending the PCM to `pcm` (whole samples, all
    // of them in Format() as it reads after the call). Returns the input
    // bytes used; the caller keeps the rest for the next block. A decoder
    // whose stream changes format stops its output at the change and reports
    // CallAgain().
    virtual int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) = 0;
    // Ends the stream: decodes the k carried bytes and what the codec holds,
    // appending as Decode does. Returns the carried bytes used. Once the last
    // call reports no CallAgain(), the pipeline closes and opens the codec
    // again for the next stream.
    virtual int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) = 0;
    // The last Decode or Finish stopped with more output to come: at a change
    // of the stream's format (the output so far is in the old one), or in a
    // decoder that empties itself in steps. Called again with the rest of
    // its input (or none), the decoder goes on from there.
    virtual bool CallAgain() const { return false; }
    // What was wrong with the stream read so far though it was decoded (a
    // checksum that does not match, bytes skipped); nullptr for nothing.
    virtual const char* Fault() const { return nullptr; }
    // How many of the n input bytes are already 16-bit PCM in Format(),
    // whole frames that a conversion may read where they lie (linear PCM
    // through the WAV kind); 0 for a kind that decodes. The pipeline then
    // converts them itself and hands the decoder only the rest.
    virtual int32_t PcmView(const uint8_t* /*input*/, int32_t /*n*/) const { return 0; }
    virtual void Close() {}
};

// The implementation for a codec kind (pipeline/CodecId.h); a kind without a
// codec gets one that takes everything and writes nothing.
std::unique_ptr<CStreamEncoder> MakeStreamEncoder(int32_t codec);
std::unique_ptr<CStreamDecoder> MakeStreamDecoder(int32_t codec);

}  // namespace qel
