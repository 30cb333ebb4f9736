#include "g722/G722.h"

#include <algorithm>
#include <new>

#include "platform/loader.h"

extern "C" {
#include <spandsp.h>
}

namespace qel {

namespace {
// spandsp is loaded at the first G.722 set-up, not at the start of every
// process that links the engine: with it come libtiff and the image
// libraries behind it, most of a short run's start-up for every other format.
struct SpandspG722 {
    decltype(&g722_encode_init) encodeInit = nullptr;
    decltype(&g722_encode_free) encodeFree = nullptr;
    decltype(&g722_encode) encode = nullptr;
    decltype(&g722_decode_init) decodeInit = nullptr;
    decltype(&g722_decode_free) decodeFree = nullptr;
    decltype(&g722_decode) decode = nullptr;

    bool Complete() const {
        return encodeInit && encodeFree && encode && decodeInit && decodeFree && decode;
    }
};

template <class F>
void Bind(const CLibrary& library, F& entry, const char* name) {
    entry = reinterpret_cast<F>(library.Symbol(name));
}

// Null when the library cannot be loaded or lacks an entry point.
const SpandspG722* Spandsp() {
    static const SpandspG722* const loaded = []() -> const SpandspG722* {
        CLibrary library;
        if (!library.Load("", QEL_SPANDSP_LIBRARY)) return nullptr;
        static SpandspG722 entries;
        Bind(library, entries.encodeInit, "g722_encode_init");
        Bind(library, entries.encodeFree, "g722_encode_free");
        Bind(library, entries.encode, "g722_encode");
        Bind(library, entries.decodeInit, "g722_decode_init");
        Bind(library, entries.decodeFree, "g722_decode_free");
        Bind(library, entries.decode, "g722_decode");
        return entries.Complete() ? &entries : nullptr;
    }();
    return loaded;
}
}  // namespace

// The library's state types are opaque: these wrappers give them a name of
// ours to own.
struct CG722::Encoder {
    g722_encode_state_t* state;
};
struct CG722::Decoder {
    g722_decode_state_t* state;
};

void CG722::Deleter::operator()(Encoder* s) const {
    if (s->state) Spandsp()->encodeFree(s->state);
    delete s;
}
void CG722::Deleter::operator()(Decoder* s) const {
    if (s->state) Spandsp()->decodeFree(s->state);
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
    const SpandspG722* const lib = Spandsp();
    if (!IsBitrate(bitsPerSecond) || lib == nullptr) return false;
    g722_encode_state_t* s = lib->encodeInit(nullptr, bitsPerSecond, 0);
    if (s == nullptr) return false;
    m_encoder.reset(new (std::nothrow) Encoder{s});
    if (!m_encoder) {
        lib->encodeFree(s);
        return false;
    }
    m_shift = ShiftFor(bitsPerSecond);
    return true;
}

bool CG722::OpenDecoder(int32_t bitsPerSecond) {
    m_decoder.reset();
    const SpandspG722* const lib = Spandsp();
    if (!IsBitrate(bitsPerSecond) || lib == nullptr) return false;
    g722_decode_state_t* s = lib->decodeInit(nullptr, bitsPerSecond, 0);
    if (s == nullptr) return false;
    m_decoder.reset(new (std::nothrow) Decoder{s});
    if (!m_decoder) {
        lib->decodeFree(s);
        return false;
    }
    m_shift = ShiftFor(bitsPerSecond);
    return true;
}

void CG722::Encode(const int16_t* pcm, int32_t pairs, uint8_t* octets) {
    if (!m_encoder || pairs <= 0) return;
    // spandsp writes the unpacked code right-aligned; the octet has it on top.
    const int n = Spandsp()->encode(m_encoder->state, octets, pcm, 2 * pairs);
    if (m_shift == 0) return;
    for (int i = 0; i < n; ++i) octets[i] = static_cast<uint8_t>(octets[i] << m_shift);
}

void CG722::Decode(const uint8_t* octets, int32_t n, int16_t* pcm) {
    if (!m_decoder || n <= 0) return;
    if (m_shift == 0) {
        Spandsp()->decode(m_decoder->state, pcm, octets, n);
        return;
    }
    uint8_t codes[256];
    for (int32_t at = 0; at < n;) {
        const int32_t k = std::min<int32_t>(n - at, sizeof codes);
        for (int32_t i = 0; i < k; ++i) codes[i] = static_cast<uint8_t>(octets[at + i] >> m_shift);
        Spandsp()->decode(m_decoder->state, pcm + 2 * at, codes, k);
        at += k;
    }
}

}  // namespace qel
