// TrueSpeech 8.5 decoding: 32-byte blocks of one frame each, 240 samples at
// 8000 Hz mono. The synthesis state runs on from block to block.
#pragma once

#include "platform/acm/AcmCodec.h"
#include "platform/acm/TrueSpeech.h"

namespace qel {

class CTrueSpeechCodec final : public CAcmCodec {
  public:
    static constexpr uint32_t kBlockBytes = truespeech::kFrameBytes;
    static constexpr uint32_t kBlockSamples = truespeech::kFrameSamples;

    CTrueSpeechCodec() : CAcmCodec(kBlockBytes, 2 * kBlockSamples) {}

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    // A frame cannot be decoded from a piece of it: a short last block is
    // left unused.
    uint32_t ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                         uint32_t& used) override;

  private:
    CTrueSpeech m_state;
};

}  // namespace qel
