// Little-endian 16-bit samples in byte buffers, whatever their alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel::acm {

inline int16_t Load16(const uint8_t* p, size_t i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

inline void Store16(uint8_t* p, size_t i, int v) {
    const auto s = static_cast<int16_t>(v);
    std::memcpy(p + 2 * i, &s, 2);
}

}  // namespace qel::acm
