/*
 * Pins the 4-bit ADPCM coder CVox by its two state values, the predicted sample and the step
 * index. Fixed codes from a reset state give exact results, an encoder and a decoder run in step
 * over random samples, and long runs of one code drive both values to their limits. Samples stay
 * within -2048..2047 and the index within 0..48; each call depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <random>

#include "codecs/Vox.h"

namespace qel {
namespace {

TEST(Vox, DecodeNibbleFromReset) {
    struct Row {
        int code;
        int value, index;
    };
    for (const Row row : {Row{0, 2, 0}, Row{8, -2, 0}, Row{7, 30, 8}, Row{4, 18, 2}, Row{15, -30, 8}}) {
        CVox v;
        v.Reset();
        // The first step is 16, and an eighth of it is added whatever the code: 7 gives 2 + 16 + 8
        // + 4 = 30.
        EXPECT_EQ(v.DecodeNibble(row.code), row.value) << row.code;
        EXPECT_EQ(v.StepIndex(), row.index) << row.code;
        // Only the low four bits count.
        CVox w;
        w.Reset();
        EXPECT_EQ(w.DecodeNibble(row.code | 0x70), row.value) << row.code;
    }
}

TEST(Vox, EncodeSampleAdvancesLikeTheDecoder) {
    CVox v;
    v.Reset();
    EXPECT_EQ(v.EncodeSample(100), 7);
    EXPECT_EQ(v.Predicted(), 30);
    EXPECT_EQ(v.StepIndex(), 8);

    const uint32_t seed = std::random_device{}();
    // The seed changes with each run; the trace prints it so that a failure can be replayed.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-2048, 2047);
    CVox enc, dec;
    for (int i = 0; i < 5000; ++i) {
        // Dividing by 1 to 7 varies the loudness, so the step index moves both ways.
        const int code = enc.EncodeSample(static_cast<int16_t>(sample(rng) / (i % 7 + 1)));
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 15);
        ASSERT_EQ(dec.DecodeNibble(code), enc.Predicted());
        ASSERT_EQ(dec.StepIndex(), enc.StepIndex());
    }
}

TEST(Vox, SaturatesAtTwelveBitsAndDecays) {
    CVox v;
    v.Reset();
    for (int i = 0; i < 100; ++i) v.DecodeNibble(7);
    EXPECT_EQ(v.Predicted(), 2047);  // 16 x 2047 = 32752 still fits 16 bits
    EXPECT_EQ(v.StepIndex(), 48);
    for (int i = 0; i < 100; ++i) v.DecodeNibble(15);
    EXPECT_EQ(v.Predicted(), -2048);
    EXPECT_EQ(v.StepIndex(), 48);
    // Code 0 at step 1552: -2048 decays by 64 and gains 194; index 47.
    EXPECT_EQ(v.DecodeNibble(0), -1790);
    EXPECT_EQ(v.StepIndex(), 47);
    // Index 47 steps by 1408: 1408 / 8 + 1408 = 1584 after a decay of 55.
    EXPECT_EQ(v.DecodeNibble(4), -151);
    EXPECT_EQ(v.StepIndex(), 48);
}

TEST(Vox, StepIndexStaysInRange) {
    std::mt19937 rng(99);
    CVox v;
    for (int i = 0; i < 20000; ++i) {
        v.DecodeNibble(static_cast<int>(rng() & 15));
        ASSERT_GE(v.StepIndex(), 0);
        ASSERT_LE(v.StepIndex(), 48);
        ASSERT_GE(v.Predicted(), -2048);
        ASSERT_LE(v.Predicted(), 2047);
    }
    v.Reset();
    EXPECT_EQ(v.Predicted(), 0);
    EXPECT_EQ(v.StepIndex(), 0);
}

}  // namespace
}  // namespace qel
