// G.729: 10-byte speech frames, and 2-byte Annex B silence descriptions.
//
// A raw stream is a run of 10-byte frames, cut anywhere by the host; two
// bytes left at its end are a silence description. With the packet
// selection each block is one RTP payload as RFC 3551 lays it out: its
// speech frames, then at most one silence description, nothing carried.
#pragma once

#include "g729/G729.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderG729 final : public CStreamDecoder {
  public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return {CG729::kRate, 1}; }
    int64_t Expansion(int64_t n) const override { return 16 * n + 2 * CG729::kFrameSamples; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;

  private:
    // Decodes the whole frames of n bytes, and a silence description when
    // the 2 bytes after them may be one. Returns the bytes used.
    int32_t Frames(const uint8_t* input, int32_t n, bool tail, COutputSink& pcm);

    CG729 m_g729;
    bool m_packets = false;
};

}  // namespace qel
