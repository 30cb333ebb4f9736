// The decoder pipeline: bytes of the selected format in, 16-bit PCM in the
// host's array format out. It calls the selected kind's decoder
// (pipeline/StreamCodec.h), follows the stream format the decoder reports,
// and converts. It reports how many input bytes it used; the engine keeps
// the rest for the next block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/CodecId.h"
#include "pipeline/FormatSelections.h"
#include "pipeline/PcmConvert.h"
#include "pipeline/StreamCodec.h"
#include "platform/heap.h"

namespace qel {

class CDecompress {
public:
    // The selections are read at each Init; they outlive the pipeline.
    explicit CDecompress(const FormatSelections& formats);
    virtual ~CDecompress();
    CDecompress(const CDecompress&) = delete;
    CDecompress& operator=(const CDecompress&) = delete;

    bool Init(int32_t codec, int32_t rate, int32_t channels);
    // Estimate of the PCM bytes Decode makes from n input bytes; -1 when no
    // estimate fits.
    int32_t GetOutputSize(int32_t n) const;
    // Decodes n bytes into `output` (bounded by its size, grown when the
    // decoded block needs more). Returns the input bytes consumed; `samples`
    // receives the 16-bit values written.
    int32_t Decode(const uint8_t* input, int32_t n, CHeapBlock& output, int32_t& samples);
    // End of stream: decodes what the codec and the k carried bytes still
    // hold. Returns the bytes written to `output`; carriedUsed receives how
    // many of the carried bytes it decoded. The pipeline then starts afresh
    // (a codec opened anew from the selections of Init, a fresh converter);
    // the engine drops every carried byte, decoded or not.
    int32_t Flush(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed);
    void Close();

    int32_t Codec() const { return m_codec; }
    const CPcmConvert& Converter() const { return m_convert; }
    // The decoded stream's own format as last seen since Init (unknown until
    // the decoder has seen it; kept over an end of stream).
    PcmFormat StreamFormat() const { return m_seen; }
    // False once a codec could not be opened again after an end of stream.
    bool Usable() const { return !m_reopenFailed; }
    // Why the stream was refused ("" while it is not): its header gave a
    // rate or channel count outside the engine's range. Nothing is decoded
    // from it from then on, up to the next Init.
    const std::string& Refusal() const { return m_refusal; }
    // The selected kind's decoder while one is set up (for tests).
    const CStreamDecoder* StreamDecoder() const { return m_codecImpl.get(); }

private:
    // Converts `bytes` bytes of codec PCM from `pcm` into `output` from
    // offset `at`, growing it as needed; returns the bytes written.
    int32_t ConvertOut(const uint8_t* pcm, int32_t bytes, CHeapBlock& output, int32_t at);
    // Takes the format the decoder reports as the converter's source when it
    // differs from the one it has; true when it changed. A format outside the
    // engine's range refuses the stream: the decoder is closed.
    bool FollowFormat();
    void Restart();
    // The converter's source before the stream tells its own format.
    void StartSource();

    const FormatSelections& m_formats;
    int32_t m_codec = kCodecNone;
    std::unique_ptr<CStreamDecoder> m_codecImpl;
    // The selections as Init found them: a new stream after an end of stream
    // opens the codec from these, not from what was selected since.
    FormatSelections m_opened;
    PcmFormat m_source;  // the converter's source, once the stream's is known
    PcmFormat m_seen;
    std::string m_refusal;
    bool m_reopenFailed = false;
    // The decoder's PCM before conversion, kept from call to call so that no
    // call allocates and faults in fresh pages.
    CHeapBlock m_pcm;
    CPcmConvert m_convert;
};

}  // namespace qel
