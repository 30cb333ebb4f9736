// FLAC: a native FLAC stream per stream of the host. The stream as written
// says neither its length nor its MD5; FinishedHeader() has both, for a host
// that can write over the start.
#pragma once

#include <vector>

#include "flac/FlacEncoder.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderFlac final : public CStreamEncoder {
  public:
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return pcmBytes + 8192; }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    const std::vector<uint8_t>& FinishedHeader() const override { return m_header; }
    void Close() override { m_flac.Abandon(); }

  private:
    // The library starts at the first block, so that its header goes to the
    // host with the stream's first bytes.
    bool Start(COutputSink& output);

    CFlacEncoder m_flac;
    int32_t m_rate = 0, m_channels = 0, m_level = 0, m_blockSize = 0;
    bool m_started = false;
    bool m_failed = false;
    // The finished header of the stream ended last; it stays until the next
    // stream ends.
    std::vector<uint8_t> m_header;
};

}  // namespace qel
