#include "g722/G722.h"

#include <algorithm>
#include <new>

extern "C" {
#include <spandsp.h>
}

namespace qel {

// The library's state types are opaque: these wrappers give them a name of
// ours to own.
struct CG722::Encoder {
    g722_encode_state_t* state;
};
struct CG722::Decoder {
    g722_decode_state_t* state;
};

void CG722::Deleter::operator()(Encoder* s) const {
    if (s->state) g722_encode_free(s->state);
    delete s;
}
void CG722::Deleter::operator()(Decoder* s) const {
    if (s->state) g722_decode_free(s->state);
    delete s;
}

CG722::CG722() = default;
CG722::~CG722() = default;

namespace {
int ShiftFor(int32_t bitsPerSecond) {
    return bitsPerSecond == 64000 ? 0 : bitsPerSecond == 56000 ? 1 : 2;
}
}  // namespace

bool CG722::OpenEncoder(int32_t bitsPerSecond) {
    m_encoder.reset();
    if (!IsBitrate(bitsPerSecond)) return false;
    g722_encode_state_t* s = g722_encode_init(nullptr, bitsPerSecond, 0);
    if (s == nullptr) return false;
    m_encoder.reset(new (std::nothrow) Encoder{s});
    if (!m_encoder) {
        g722_encode_free(s);
        return false;
    }
    m_shift = ShiftFor(bitsPerSecond);
    return true;
}

bool CG722::OpenDecoder(int32_t bitsPerSecond) {
    m_decoder.reset();
    if (!IsBitrate(bitsPerSecond)) return false;
    g722_decode_state_t* s = g722_decode_init(nullptr, bitsPerSecond, 0);
    if (s == nullptr) return false;
    m_decoder.reset(new (std::nothrow) Decoder{s});
    if (!m_decoder) {
        g722_decode_free(s);
        return false;
    }
    m_shift = ShiftFor(bitsPerSecond);
    return true;
}

void CG722::Encode(const int16_t* pcm, int32_t pairs, uint8_t* octets) {
    if (!m_encoder || pairs <= 0) return;
    // spandsp writes the unpacked code right-aligned; the octet has it on top.
    const int n = g722_encode(m_encoder->state, octets, pcm, 2 * pairs);
    if (m_shift == 0) return;
    for (int i = 0; i < n; ++i) octets[i] = static_cast<uint8_t>(octets[i] << m_shift);
}

void CG722::Decode(const uint8_t* octets, int32_t n, int16_t* pcm) {
    if (!m_decoder || n <= 0) return;
    if (m_shift == 0) {
        g722_decode(m_decoder->state, pcm, octets, n);
        return;
    }
    uint8_t codes[256];
    for (int32_t at = 0; at < n;) {
        const int32_t k = std::min<int32_t>(n - at, sizeof codes);
        for (int32_t i = 0; i < k; ++i) codes[i] = static_cast<uint8_t>(octets[at + i] >> m_shift);
        g722_decode(m_decoder->state, pcm + 2 * at, codes, k);
        at += k;
    }
}

}  // namespace qel
