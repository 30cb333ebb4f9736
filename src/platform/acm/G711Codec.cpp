#include "platform/acm/G711Codec.h"

#include "platform/acm/g711.h"

#include <array>

namespace qel {

namespace {

// Made at compile time: a one-shot job would otherwise spend a good part of
// its run filling them.
template <bool Alaw>
constexpr std::array<uint8_t, 16384> EncodeTable() {
    std::array<uint8_t, 16384> t{};
    for (int i = 0; i < 16384; ++i) {
        const auto x = static_cast<int16_t>(static_cast<uint16_t>(i << 2));
        t[static_cast<size_t>(i)] = Alaw ? g711::LinearToAlaw(x) : g711::LinearToUlaw(x);
    }
    return t;
}

template <bool Alaw>
constexpr std::array<int16_t, 256> DecodeTable() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] =
            Alaw ? g711::AlawToLinear(static_cast<uint8_t>(c)) : g711::UlawToLinear(static_cast<uint8_t>(c));
    return t;
}

constexpr std::array<uint8_t, 16384> kAlawEncode = EncodeTable<true>();
constexpr std::array<uint8_t, 16384> kUlawEncode = EncodeTable<false>();
constexpr std::array<int16_t, 256> kAlawDecode = DecodeTable<true>();
constexpr std::array<int16_t, 256> kUlawDecode = DecodeTable<false>();

}  // namespace

CG711Codec::CG711Codec(Law law, bool encode, uint16_t channels)
    : CAcmCodec(encode ? 2u * channels : channels, encode ? channels : 2u * channels),
      m_encode(encode),
      m_channels(channels),
      m_encodeTable(law == Law::kAlaw ? &kAlawEncode : &kUlawEncode),
      m_decodeTable(law == Law::kAlaw ? &kAlawDecode : &kUlawDecode) {}

void CG711Codec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const size_t n = size_t{blocks} * m_channels;
    // The buffers never overlap: restrict lets the compiler keep the loop
    // tight instead of reloading after every byte stored.
    const uint8_t* __restrict in = source;
    uint8_t* __restrict out = destination;
    if (m_encode) {
        const uint8_t* __restrict table = m_encodeTable->data();
        for (size_t i = 0; i < n; ++i) {
            const unsigned u = in[2 * i] | (in[2 * i + 1] << 8);
            out[i] = table[u >> 2];
        }
    } else {
        const int16_t* __restrict table = m_decodeTable->data();
        for (size_t i = 0; i < n; ++i) {
            const auto u = static_cast<uint16_t>(table[in[i]]);
            out[2 * i] = static_cast<uint8_t>(u);
            out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
}

}  // namespace qel
