// Ogg Vorbis.
#pragma once

#include <memory>

#include "pipeline/StreamCodec.h"
#include "vorbis/OggVorbis.h"

namespace qel {

class CDecoderOgg final : public CStreamDecoder {
public:
    ~CDecoderOgg() override { Close(); }
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return m_format; }
    // Until the headers tell the stream's format.
    PcmFormat Assumed() const override { return {44100, 2}; }
    int64_t Expansion(int64_t n) const override { return 40 * n; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    // Empties the library state in limited steps: each call gives one step's
    // output, and CallAgain() asks for the next.
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;
    // Also when a call stopped at the end of one of several chained streams.
    bool CallAgain() const override { return m_finishing || (m_ogg && m_ogg->StoppedAtStreamEnd()); }
    void Close() override;

private:
    void Learn();

    std::unique_ptr<COggVorbis> m_ogg;
    PcmFormat m_format;
    bool m_finishing = false;
};

}  // namespace qel
