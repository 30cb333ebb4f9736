// What the converter tests share: a format triple, setting a converter up
// for a pair of them, and 16-bit samples as the bytes the converters take.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel::test {

struct Format {
    int32_t rate;
    int16_t channels;
    int16_t bits;
};

template <class Converter>
void Configure(Converter& c, Format from, Format to) {
    c.SetSourceFormat(from.rate, from.channels, from.bits);
    c.SetTargetFormat(to.rate, to.channels, to.bits);
    c.Prepare();
}

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& b) {
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

}  // namespace qel::test
