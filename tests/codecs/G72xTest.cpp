#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "WaveformTestSupport.h"
#include "codecs/G72x.h"

namespace qel {
namespace {

using test::DecodeWidth;
using test::EncodeWidth;

// A tone with a slow swell and an occasional click: reaches small and large
// step sizes alike.
std::vector<int16_t> Signal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-600, 600);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double swell = 0.5 + 0.5 * std::sin(i * 0.0021);
        int x = static_cast<int>(14000 * swell * std::sin(i * 0.19)) + noise(rng);
        if (i % 509 == 0) x = (i & 1024) ? 32767 : -32768;
        v[i] = static_cast<int16_t>(std::clamp(x, -32768, 32767));
    }
    return v;
}

struct Silence {
    int width;
    int code;     // what a run of zero samples encodes to after Reset
    int decoded;  // what that code decodes to after Reset
};

TEST(G72x, ResetStateCodesOfEveryWidth) {
    // The 2-bit quantizer has no zero level: silence comes back as 12.
    for (const Silence row : {Silence{2, 0, 12}, Silence{3, 7, 0}, Silence{4, 15, 0}, Silence{5, 31, 0}}) {
        SCOPED_TRACE(row.width);
        CG72x enc, dec;
        enc.Reset();
        dec.Reset();
        EXPECT_EQ(EncodeWidth(enc, row.width, 0), row.code);
        EXPECT_EQ(DecodeWidth(dec, row.width, row.code), row.decoded);
        if (row.width == 2) continue;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(EncodeWidth(enc, row.width, 0), row.code) << i;
            ASSERT_EQ(DecodeWidth(dec, row.width, row.code), 0) << i;
        }
    }
}

TEST(G72x, FirstSampleWorkedByHand) {
    // 1000 >> 2 = 250 against y = 544: log magnitude 882 is above every
    // 4-bit decision level, code 7; DQLN 425 + 136 reconstructs 22, times 4.
    CG72x enc, dec;
    enc.Reset();
    dec.Reset();
    EXPECT_EQ(enc.Encode4Bit(1000), 7);
    EXPECT_EQ(dec.Decode4Bit(7), 88);
    EXPECT_EQ(enc.State(), dec.State());
}

TEST(G72x, TwoBitLowestCellSplitsBySign) {
    struct Row {
        int sample, code;
    };
    // Samples 16 and -16 give d = +-4 (lowest cell); +-8000 the upper cell.
    for (const Row row : {Row{16, 0}, Row{-16, 3}, Row{8000, 1}, Row{-8000, 2}, Row{0, 0}}) {
        CG72x c;
        c.Reset();
        EXPECT_EQ(c.Encode2Bit(row.sample), row.code) << row.sample;
    }
}

TEST(G72x, SamplesEnterAsFourteenBits) {
    // -1 and -4 both become -1 after the shift; 0 and 3 both 0.
    for (int w = 2; w <= 5; ++w) {
        for (const auto& [a, b] : {std::pair{-1, -4}, std::pair{0, 3}}) {
            CG72x x, y;
            x.Reset();
            y.Reset();
            EXPECT_EQ(EncodeWidth(x, w, a), EncodeWidth(y, w, b)) << w;
            EXPECT_EQ(x.State(), y.State()) << w;
        }
    }
}

TEST(G72x, EncoderAndDecoderStayInStep) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<int16_t> pcm = Signal(6000, seed);
    for (int w = 2; w <= 5; ++w) {
        CG72x enc, dec;
        enc.Reset();
        dec.Reset();
        for (size_t i = 0; i < pcm.size(); ++i) {
            const int code = EncodeWidth(enc, w, pcm[i]);
            ASSERT_GE(code, 0);
            ASSERT_LT(code, 1 << w);
            const int out = DecodeWidth(dec, w, code);
            ASSERT_EQ(out % 4, 0);
            ASSERT_EQ(enc.State(), dec.State()) << "width " << w << " sample " << i;
        }
    }
}

TEST(G72x, SameOutputAfterReset) {
    const std::vector<int16_t> pcm = Signal(3000, 7);
    for (int w = 2; w <= 5; ++w) {
        CG72x c;
        std::vector<int> first, second;
        c.Reset();
        for (int16_t s : pcm) first.push_back(EncodeWidth(c, w, s));
        c.Reset();
        for (int16_t s : pcm) second.push_back(EncodeWidth(c, w, s));
        EXPECT_EQ(first, second) << w;
        EXPECT_NE(c.State(), AdpcmState::Fresh());
        c.Reset();
        EXPECT_EQ(c.State(), AdpcmState::Fresh());
    }
}

TEST(G72x, SaturatedInputKeepsTheAdaptationInItsLimits) {
    // Full-scale square waves and runs of the largest codes drive every
    // limit: the scale factor to 5120, the predictor to its bounds.
    for (int w = 2; w <= 5; ++w) {
        CG72x enc, dec;
        enc.Reset();
        dec.Reset();
        int maxYu = 0;
        for (int i = 0; i < 20000; ++i) {
            const int s = (i / 3) % 2 ? 32767 : -32768;
            EncodeWidth(enc, w, s);
            DecodeWidth(dec, w, (i % 50 < 25) ? (1 << (w - 1)) - 1 : (1 << w) - 1 - ((1 << (w - 1)) - 1));
            for (const AdpcmState* st : {&enc.State(), &dec.State()}) {
                ASSERT_GE(st->yu, 544);
                ASSERT_LE(st->yu, 5120);
                ASSERT_GE(st->a[1], -12288);
                ASSERT_LE(st->a[1], 12288);
                ASSERT_LE(std::abs(st->a[0]), 15360 - st->a[1]);
                ASSERT_GE(st->ap, 0);
                ASSERT_LE(st->ap, 512);
            }
            maxYu = std::max<int>(maxYu, dec.State().yu);
        }
        EXPECT_EQ(maxYu, 5120) << w;
    }
}

// Checksums of the codes and of the decoded samples over a fixed signal.
// Stored streams depend on these codes: an optimisation that changes one
// changes the checksum.
uint32_t Fnv(uint32_t h, uint32_t v) {
    return (h ^ v) * 16777619u;
}

TEST(G72x, GoldenChecksums) {
    struct Row {
        int width;
        uint32_t codes, samples;
    };
    const std::vector<int16_t> pcm = Signal(20000, 12345);
    const Row rows[] = {{2, 0x6976f0aeu, 0x1ad4adf5u},
                        {3, 0x421a4e71u, 0xa1a2277du},
                        {4, 0xc55a7363u, 0x7f92a389u},
                        {5, 0x29c34c77u, 0x7e592a3du}};
    for (const Row& row : rows) {
        CG72x enc, dec;
        enc.Reset();
        dec.Reset();
        uint32_t hc = 2166136261u, hs = 2166136261u;
        for (int16_t s : pcm) {
            const int code = EncodeWidth(enc, row.width, s);
            hc = Fnv(hc, static_cast<uint32_t>(code));
            hs = Fnv(hs, static_cast<uint16_t>(DecodeWidth(dec, row.width, code)));
        }
        EXPECT_EQ(hc, row.codes) << row.width;
        EXPECT_EQ(hs, row.samples) << row.width;
    }
}

}  // namespace
}  // namespace qel
