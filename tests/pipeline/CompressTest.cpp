// The encoder pipeline's handling of host blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

std::vector<uint8_t> EncodeInBlocks(const std::vector<int16_t>& pcm, const std::vector<size_t>& cuts) {
    CZanthe2 e;
    e.SetFormatArray(8000, 2);
    e.SetFormatG726(8000, 4);
    e.InitEncoder(G726);
    EXPECT_TRUE(e.EncoderReady());
    std::vector<uint8_t> out;
    size_t pos = 0, k = 0;
    while (pos < pcm.size()) {
        const size_t n = std::min(cuts[k++ % cuts.size()], pcm.size() - pos);
        auto b = e.EncodeArray(std::span<const int16_t>(pcm.data() + pos, n));
        out.insert(out.end(), b.begin(), b.end());
        pos += n;
    }
    auto tail = e.EncodeArray({});
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Regression: a stereo block with an odd number of values lost its last value,
// and every later frame paired the right sample of one frame with the left of
// the next.
TEST(CompressRegression, StereoBlocksEndingInsideAFrameKeepTheChannelsInStep) {
    std::vector<int16_t> pcm(2 * 4000);
    uint32_t noise = 12345;
    for (size_t i = 0; i < 4000; ++i) {
        pcm[2 * i] = static_cast<int16_t>(std::lround(8000 * std::sin(0.05 * i)));
        noise = noise * 1103515245u + 12345u;
        pcm[2 * i + 1] = static_cast<int16_t>((noise >> 16) % 8001) - 4000;
    }
    const std::vector<uint8_t> whole = EncodeInBlocks(pcm, {pcm.size()});
    ASSERT_EQ(whole.size(), 2000u);
    EXPECT_EQ(EncodeInBlocks(pcm, {1}), whole);
    EXPECT_EQ(EncodeInBlocks(pcm, {7, 3, 1, 1, 10}), whole);
    EXPECT_EQ(EncodeInBlocks(pcm, {333}), whole);
}

}  // namespace
}  // namespace qel
