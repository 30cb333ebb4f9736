#include "g729/G729.h"

#include <new>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace qel {

struct CG729::EncoderState {
    bcg729EncoderChannelContextStruct* context;
};
struct CG729::DecoderState {
    bcg729DecoderChannelContextStruct* context;
};

void CG729::Deleter::operator()(EncoderState* s) const {
    if (s->context) closeBcg729EncoderChannel(s->context);
    delete s;
}
void CG729::Deleter::operator()(DecoderState* s) const {
    if (s->context) closeBcg729DecoderChannel(s->context);
    delete s;
}

CG729::CG729() = default;
CG729::~CG729() = default;

bool CG729::OpenEncoder() {
    m_encoder.reset(new (std::nothrow) EncoderState{nullptr});
    if (!m_encoder) return false;
    // Annex A frames only: with silence suppression the stream would hold
    // frames of three lengths, which a raw file cannot tell apart.
    m_encoder->context = initBcg729EncoderChannel(0);
    if (m_encoder->context == nullptr) m_encoder.reset();
    return m_encoder != nullptr;
}

bool CG729::OpenDecoder() {
    m_decoder.reset(new (std::nothrow) DecoderState{nullptr});
    if (!m_decoder) return false;
    m_decoder->context = initBcg729DecoderChannel();
    if (m_decoder->context == nullptr) m_decoder.reset();
    return m_decoder != nullptr;
}

void CG729::Encode(const int16_t* pcm, uint8_t* frame) {
    if (!m_encoder) return;
    uint8_t length = 0;
    bcg729Encoder(m_encoder->context, pcm, frame, &length);
}

bool CG729::Decode(const uint8_t* frame, int32_t bytes, int16_t* pcm) {
    if (!m_decoder) return false;
    if (bytes != kFrameBytes && bytes != kSidBytes && bytes != 0) return false;
    // A frame not sent is decoded as a silence frame without parameters:
    // the decoder goes on with the comfort noise of the last description.
    const uint8_t sid = bytes == kFrameBytes ? 0 : 1;
    bcg729Decoder(m_decoder->context, bytes ? frame : nullptr, static_cast<uint8_t>(bytes), 0, sid, 0, pcm);
    return true;
}

}  // namespace qel
