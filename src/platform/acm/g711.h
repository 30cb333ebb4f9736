// G.711 A-law and u-law for 16-bit samples. Negative inputs are coded from
// their one's complement, so x and -x-1 differ only in the sign bit.
#pragma once

#include <bit>
#include <cstdint>

namespace qel::g711 {

constexpr uint8_t LinearToAlaw(int16_t x) {
    int ix = x < 0 ? (~x) >> 4 : x >> 4;  // 0..2047
    if (ix > 15) {
        const int seg = std::bit_width(static_cast<unsigned>(ix)) - 4;  // 1..7
        ix = (seg << 4) | ((ix >> (seg - 1)) & 15);
    }
    if (x >= 0) ix |= 0x80;
    return static_cast<uint8_t>(ix ^ 0x55);
}

constexpr int16_t AlawToLinear(uint8_t code) {
    const int v = code ^ 0x55;
    const int seg = (v >> 4) & 7;
    const int q = v & 15;
    const int mag = seg == 0 ? (q << 4) + 8 : ((q << 4) + 0x108) << (seg - 1);
    return static_cast<int16_t>((v & 0x80) ? mag : -mag);
}

constexpr uint8_t LinearToUlaw(int16_t x) {
    int biased = (x < 0 ? (~x) >> 2 : x >> 2) + 33;  // 33..8224
    if (biased > 0x1FFF) biased = 0x1FFF;
    const int seg = std::bit_width(static_cast<unsigned>(biased)) - 6;  // 0..7
    const int code = (seg << 4) | ((biased >> (seg + 1)) & 15);
    return static_cast<uint8_t>((x >= 0 ? 0xFF : 0x7F) ^ code);
}

constexpr int16_t UlawToLinear(uint8_t code) {
    const int v = static_cast<uint8_t>(~code);
    const int seg = (v >> 4) & 7;
    const int mag = ((((v & 15) << 3) + 0x84) << seg) - 0x84;
    return static_cast<int16_t>((v & 0x80) ? -mag : mag);
}

}  // namespace qel::g711
