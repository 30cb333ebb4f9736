// For the Ogg targets: makes the checksums of the whole pages in a block
// right, so that mutated packets get past the page check and reach the
// codec's decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::fuzz {

inline uint32_t OggPageCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = (i >= 22 && i < 26) ? 0 : p[i];  // the checksum field counts as zero
        crc ^= uint32_t{b} << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void RepairOggPages(uint8_t* data, size_t size) {
    for (size_t pos = 0; pos + 27 <= size; ++pos) {
        if (data[pos] != 'O' || data[pos + 1] != 'g' || data[pos + 2] != 'g' || data[pos + 3] != 'S')
            continue;
        const size_t segs = data[pos + 26];
        if (pos + 27 + segs > size) return;
        size_t len = 27 + segs;
        for (size_t i = 0; i < segs; ++i) len += data[pos + 27 + i];
        if (pos + len > size) return;
        const uint32_t crc = OggPageCrc(data + pos, len);
        for (int k = 0; k < 4; ++k) data[pos + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
        pos += len - 1;
    }
}

}  // namespace qel::fuzz
