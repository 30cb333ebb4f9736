#include "platform/acm/GsmCodec.h"

#include <gsm.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace qel {

void CGsmCodec::Deleter::operator()(gsm_state* g) const {
    gsm_destroy(g);
}

CGsmCodec::CGsmCodec(bool encode, gsm_state* state)
    : CAcmCodec(encode ? 2 * kBlockSamples : kBlockBytes, encode ? kBlockBytes : 2 * kBlockSamples),
      m_encode(encode),
      m_state(state) {}

std::unique_ptr<CGsmCodec> CGsmCodec::Create(bool encode) {
    if (!encode) return std::unique_ptr<CGsmCodec>(new (std::nothrow) CGsmCodec(false, nullptr));
    gsm g = gsm_create();
    if (g == nullptr) return nullptr;
    int wav = 1;
    gsm_option(g, GSM_OPT_WAV49, &wav);
    std::unique_ptr<CGsmCodec> codec(new (std::nothrow) CGsmCodec(encode, g));
    if (!codec) gsm_destroy(g);
    return codec;
}

void CGsmCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    gsm_signal pcm[kBlockSamples];
    for (uint32_t b = 0; b < blocks; ++b) {
        if (m_encode) {
            std::memcpy(pcm, source + size_t{b} * 2 * kBlockSamples, sizeof pcm);
            uint8_t* out = destination + size_t{b} * kBlockBytes;
            // The first frame of a pair takes 32 bytes and a half, the
            // second the rest; the library keeps the shared half byte.
            gsm_encode(m_state.get(), pcm, out);
            gsm_encode(m_state.get(), pcm + 160, out + 32);
        } else {
            uint8_t* out = destination + size_t{b} * 2 * kBlockSamples;
            // Straight into the destination where it is aligned for samples
            // (it always is behind the engine), else through a copy.
            if (reinterpret_cast<uintptr_t>(out) % alignof(int16_t) == 0) {
                m_decoder.DecodeBlock(source + size_t{b} * kBlockBytes, reinterpret_cast<int16_t*>(out));
            } else {
                m_decoder.DecodeBlock(source + size_t{b} * kBlockBytes, pcm);
                std::memcpy(out, pcm, sizeof pcm);
            }
        }
    }
}

uint32_t CGsmCodec::ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination, uint32_t& used) {
    if (m_encode) return PadAndConvert(source, bytes, destination, used);
    used = 0;
    return 0;
}

}  // namespace qel
