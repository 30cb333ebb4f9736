// G.729 Annex A at 8 kHz, one mono stream per object and direction: 80
// samples (10 ms) to a 10-byte frame, the parameters in the bit order of RFC
// 3551 (raw G.729 files, ffmpeg's `-f g729`). The decoder also takes Annex B
// silence-description frames of 2 bytes, and frames that were not sent,
// which continue the comfort noise. bcg729 does the coding; its headers stay
// in G729.cpp.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

class CG729 {
  public:
    static constexpr int32_t kRate = 8000;
    static constexpr int32_t kFrameSamples = 80;
    static constexpr int32_t kFrameBytes = 10;
    static constexpr int32_t kSidBytes = 2;

    CG729();
    virtual ~CG729();
    CG729(const CG729&) = delete;
    CG729& operator=(const CG729&) = delete;

    // A fresh state for one direction; false without memory.
    bool OpenEncoder();
    bool OpenDecoder();

    // One frame of 80 samples into 10 bytes.
    void Encode(const int16_t* pcm, uint8_t* frame);
    // One frame of `bytes` bytes (10 a speech frame, 2 a silence description,
    // 0 a frame not sent) into 80 samples. False for any other length, and
    // then nothing is written.
    bool Decode(const uint8_t* frame, int32_t bytes, int16_t* pcm);

  private:
    struct EncoderState;
    struct DecoderState;
    struct Deleter {
        void operator()(EncoderState* s) const;
        void operator()(DecoderState* s) const;
    };
    std::unique_ptr<EncoderState, Deleter> m_encoder;
    std::unique_ptr<DecoderState, Deleter> m_decoder;
};

}  // namespace qel
