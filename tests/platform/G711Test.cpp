// G.711 against its decision and reconstruction tables: the segment end
// points of each law, 16 equal intervals per segment, the reconstruction
// value in the middle of each interval.
#include <gtest/gtest.h>

#include <vector>

#include "platform/acm/G711Codec.h"
#include "platform/acm/g711.h"

namespace qel {
namespace {

struct Interval {
    int low, high;  // [low, high) in the law's magnitude units
    int code;       // segment << 4 | step
};

// A-law: 12-bit magnitudes; segment 0 and 1 both have steps of 2, then each
// segment doubles.
std::vector<Interval> AlawTable() {
    std::vector<Interval> t;
    for (int seg = 0; seg < 8; ++seg) {
        const int start = seg == 0 ? 0 : 16 << seg, step = seg == 0 ? 2 : 1 << seg;
        for (int q = 0; q < 16; ++q) t.push_back({start + q * step, start + (q + 1) * step, seg << 4 | q});
    }
    return t;
}

// u-law: 13-bit magnitudes; segment s starts at 2^(s+5) - 33 with steps of
// 2^(s+1); the first interval is centred on 0.
std::vector<Interval> UlawTable() {
    std::vector<Interval> t;
    for (int seg = 0; seg < 8; ++seg) {
        const int start = (32 << seg) - 33, step = 2 << seg;
        for (int q = 0; q < 16; ++q) t.push_back({start + q * step, start + (q + 1) * step, seg << 4 | q});
    }
    return t;
}

const Interval& Find(const std::vector<Interval>& t, int m) {
    for (const Interval& i : t)
        if (m >= i.low && m < i.high) return i;
    return t.back();  // beyond the last decision level: the largest code
}

TEST(G711, AlawEncodesEveryInputIntoItsDecisionInterval) {
    const auto table = AlawTable();
    for (int x = -32768; x <= 32767; ++x) {
        const int m = (x >= 0 ? x : ~x) >> 3;
        const int expected = ((x >= 0 ? 0x80 : 0) | Find(table, m).code) ^ 0x55;
        ASSERT_EQ(g711::LinearToAlaw(static_cast<int16_t>(x)), expected) << "x=" << x;
    }
}

TEST(G711, AlawDecodesEveryCodeToTheMiddleOfItsInterval) {
    const auto table = AlawTable();
    for (int c = 0; c < 256; ++c) {
        const int v = c ^ 0x55;
        const Interval& i = table[static_cast<size_t>(v & 0x7F)];
        const int level = (i.low + i.high) * 4;  // the middle, in 16-bit units
        ASSERT_EQ(g711::AlawToLinear(static_cast<uint8_t>(c)), (v & 0x80) ? level : -level) << "code=" << c;
    }
}

TEST(G711, UlawEncodesEveryInputIntoItsDecisionInterval) {
    const auto table = UlawTable();
    for (int x = -32768; x <= 32767; ++x) {
        const int m = (x >= 0 ? x : ~x) >> 2;
        const int expected = (x >= 0 ? 0xFF : 0x7F) ^ Find(table, m).code;
        ASSERT_EQ(g711::LinearToUlaw(static_cast<int16_t>(x)), expected) << "x=" << x;
    }
}

TEST(G711, UlawDecodesEveryCodeToTheMiddleOfItsInterval) {
    const auto table = UlawTable();
    for (int c = 0; c < 256; ++c) {
        const int v = static_cast<uint8_t>(~c);
        const Interval& i = table[static_cast<size_t>(v & 0x7F)];
        const int level = (i.low + i.high) * 2;
        ASSERT_EQ(g711::UlawToLinear(static_cast<uint8_t>(c)), (v & 0x80) ? -level : level) << "code=" << c;
    }
}

TEST(G711, KnownCodes) {
    EXPECT_EQ(g711::LinearToAlaw(0), 0xD5);
    EXPECT_EQ(g711::LinearToAlaw(-1), 0x55);
    EXPECT_EQ(g711::LinearToUlaw(0), 0xFF);
    EXPECT_EQ(g711::LinearToUlaw(-1), 0x7F);
    EXPECT_EQ(g711::LinearToUlaw(32767), 0x80);
    EXPECT_EQ(g711::LinearToUlaw(-32768), 0x00);
    EXPECT_EQ(g711::UlawToLinear(0x00), -32124);
    EXPECT_EQ(g711::AlawToLinear(0xAA), 32256);
}

// The codec's block loops (several samples at once, then a tail) against the
// functions above, over every input and lengths around the block sizes.
TEST(G711, CodecConvertsEveryInputAsTheFunctions) {
    std::vector<uint8_t> pcm(2 * 65536);
    for (int i = 0; i < 65536; ++i) pcm[2 * i] = static_cast<uint8_t>(i), pcm[2 * i + 1] = static_cast<uint8_t>(i >> 8);
    for (const auto law : {CG711Codec::Law::kAlaw, CG711Codec::Law::kUlaw}) {
        const bool alaw = law == CG711Codec::Law::kAlaw;
        for (const uint32_t n : {65536u, 65535u, 17u, 16u, 15u, 1u}) {
            const uint32_t start = 65536 - n;  // the tail reaches the largest inputs
            std::vector<uint8_t> coded(n + 1, 0xEE);
            CG711Codec(law, true, 1).Convert(pcm.data() + 2 * start, coded.data(), n);
            for (uint32_t k = 0; k < n; ++k) {
                const auto x = static_cast<int16_t>(static_cast<uint16_t>(start + k));
                ASSERT_EQ(coded[k], alaw ? g711::LinearToAlaw(x) : g711::LinearToUlaw(x)) << "x=" << x << " n=" << n;
            }
            ASSERT_EQ(coded[n], 0xEE);
            std::vector<uint8_t> decoded(2 * n + 2, 0xEE);
            CG711Codec(law, false, 1).Convert(coded.data(), decoded.data(), n);
            for (uint32_t k = 0; k < n; ++k) {
                const int16_t y = alaw ? g711::AlawToLinear(coded[k]) : g711::UlawToLinear(coded[k]);
                ASSERT_EQ(decoded[2 * k] | decoded[2 * k + 1] << 8, static_cast<uint16_t>(y)) << "n=" << n;
            }
            ASSERT_EQ(decoded[2 * n], 0xEE);
        }
        // 31 samples a call: too few for the widest loop, so every input
        // also goes through the narrower one.
        std::vector<uint8_t> coded(31);
        for (uint32_t start = 0; start + 31 <= 65536; start += 16) {
            CG711Codec(law, true, 1).Convert(pcm.data() + 2 * start, coded.data(), 31);
            for (uint32_t k = 0; k < 31; ++k) {
                const auto x = static_cast<int16_t>(static_cast<uint16_t>(start + k));
                ASSERT_EQ(coded[k], alaw ? g711::LinearToAlaw(x) : g711::LinearToUlaw(x)) << "x=" << x;
            }
        }
    }
}

}  // namespace
}  // namespace qel
