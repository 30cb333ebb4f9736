/*
 * Turns each 32-byte block into 480 bytes of 16-bit samples through one decoder state kept across
 * blocks and calls, so blocks must arrive in stream order.
 */
#include "platform/acm/TrueSpeechCodec.h"

#include "platform/acm/samples.h"

namespace qel {

void CTrueSpeechCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    int16_t pcm[kBlockSamples];
    for (uint32_t b = 0; b < blocks; ++b) {
        m_state.DecodeFrame(CTrueSpeech::Frame::Unpack(source + size_t{b} * kBlockBytes), pcm);
        // Block 2 starts at byte 2 * 2 * 240 = 960; widening b first keeps large offsets from
        // wrapping at 32 bits where size_t is wider.
        uint8_t* out = destination + size_t{b} * 2 * kBlockSamples;
        for (uint32_t i = 0; i < kBlockSamples; ++i) acm::Store16(out, i, pcm[i]);
    }
}

uint32_t CTrueSpeechCodec::ConvertLast(const uint8_t*, uint32_t, uint8_t*, uint32_t& used) {
    // Neither the destination nor the decoder state is touched here.
    used = 0;
    return 0;
}

}  // namespace qel
