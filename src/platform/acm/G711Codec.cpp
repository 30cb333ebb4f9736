#include "platform/acm/G711Codec.h"

#include "platform/acm/g711.h"

namespace qel {

CG711Codec::CG711Codec(Law law, bool encode, uint16_t channels)
    : CAcmCodec(encode ? 2u * channels : channels, encode ? channels : 2u * channels),
      m_encode(encode),
      m_channels(channels) {
    if (encode) {
        for (int i = 0; i < 16384; ++i) {
            const auto x = static_cast<int16_t>(static_cast<uint16_t>(i << 2));
            m_encodeTable[static_cast<size_t>(i)] =
                law == Law::kAlaw ? g711::LinearToAlaw(x) : g711::LinearToUlaw(x);
        }
    } else {
        for (int c = 0; c < 256; ++c)
            m_decodeTable[static_cast<size_t>(c)] = law == Law::kAlaw
                                                        ? g711::AlawToLinear(static_cast<uint8_t>(c))
                                                        : g711::UlawToLinear(static_cast<uint8_t>(c));
    }
}

void CG711Codec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const size_t n = size_t{blocks} * m_channels;
    if (m_encode) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned u = source[2 * i] | (source[2 * i + 1] << 8);
            destination[i] = m_encodeTable[u >> 2];
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const auto u = static_cast<uint16_t>(m_decodeTable[source[i]]);
            destination[2 * i] = static_cast<uint8_t>(u);
            destination[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
}

}  // namespace qel
