#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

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

// The block decoder is the per-code decoder with its state in registers:
// the same samples and the same state after, in every dialect, including
// runs that pin the index and the value at their limits.
TEST(Vox, BlockDecodeEqualsCodeByCode) {
    std::mt19937 rng(1133);
    std::vector<uint8_t> bytes(20000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::fill(bytes.begin() + 1000, bytes.begin() + 1400, 0x77);  // largest rises
    std::fill(bytes.begin() + 3000, bytes.begin() + 3400, 0xFF);  // largest falls
    std::fill(bytes.begin() + 5000, bytes.begin() + 5400, 0x00);  // smallest steps
    for (const CVox::Dialect d : {CVox::kSystem, CVox::kStandard, CVox::kSox}) {
        CVox one(d), block(d);
        std::vector<int16_t> want(2 * bytes.size()), got(2 * bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            want[2 * i] = one.Decode(bytes[i] >> 4);
            want[2 * i + 1] = one.Decode(bytes[i] & 0xF);
        }
        // In two runs, so that the state carries from one call to the next.
        block.DecodeBytes(bytes.data(), 777, got.data());
        block.DecodeBytes(bytes.data() + 777, static_cast<int32_t>(bytes.size()) - 777, got.data() + 2 * 777);
        EXPECT_EQ(got, want) << "dialect " << d;
        EXPECT_EQ(block.Predicted(), one.Predicted());
        EXPECT_EQ(block.StepIndex(), one.StepIndex());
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
