// Streams made by oggenc, decoded through the engine and checked against
// oggdec: chained streams of different rates, and a 5.1 stream mixed down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ExternalTools.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

using test::CToolDir;

std::vector<int16_t> EngineDecode(const std::vector<uint8_t>& s, int32_t rate, int32_t channels, size_t block) {
    return test::EngineDecode(OGG, s, rate, channels, block);
}

std::vector<uint8_t> OggencFile(const CToolDir& dir, const std::string& name, const std::vector<int16_t>& pcm,
                                int32_t rate, int32_t channels) {
    dir.Write(name + ".raw", pcm);
    const std::string cmd = "oggenc -Q -r -B 16 --raw-endianness 0 -C " + std::to_string(channels) + " -R " +
                            std::to_string(rate) + " -o " + name + ".ogg " + name + ".raw";
    EXPECT_TRUE(dir.Run(cmd)) << cmd;
    return dir.Read(name + ".ogg");
}

std::vector<int16_t> Oggdec(const CToolDir& dir, const std::string& name) {
    EXPECT_TRUE(dir.Run("oggdec -Q -R -o " + name + ".pcm " + name + ".ogg"));
    return dir.ReadSamples(name + ".pcm");
}

// `cat a.ogg b.ogg` used to decode to the first stream alone.
TEST(OggChain, TwoOggencFilesAtDifferentRatesDecodeLikeOggdec) {
    CToolDir dir;
    std::vector<uint8_t> chain = OggencFile(dir, "a", test::Tones(44100, {440, 660}, 50000), 44100, 2);
    const std::vector<uint8_t> b = OggencFile(dir, "b", test::Tones(16000, {300}, 20000), 16000, 1);
    chain.insert(chain.end(), b.begin(), b.end());
    // oggdec itself refuses a chain whose links change parameters: each
    // link is its reference.
    const std::vector<int16_t> refA = Oggdec(dir, "a");
    const std::vector<int16_t> refB = Oggdec(dir, "b");
    ASSERT_EQ(refA.size(), 2u * 50000);
    ASSERT_EQ(refB.size(), 20000u);

    for (const size_t block : {size_t{333}, size_t{4096}, chain.size()}) {
        SCOPED_TRACE(block);
        const std::vector<int16_t> pcm = EngineDecode(chain, 44100, 2, block);
        // The second link converted from 16000 Hz mono, within the rate
        // converter's delay.
        const double expected = static_cast<double>(refA.size() / 2) + refB.size() * 44100.0 / 16000.0;
        EXPECT_NEAR(static_cast<double>(pcm.size() / 2), expected, 64.0);
        // The first link is in the host's format: oggdec's samples, but for
        // its rounding where ours truncates.
        ASSERT_GE(pcm.size(), refA.size());
        int maxDiff = 0;
        for (size_t i = 0; i < refA.size(); ++i) maxDiff = std::max(maxDiff, std::abs(pcm[i] - refA[i]));
        EXPECT_LE(maxDiff, 1);
        // 300 Hz in both channels of the second part, at the host's rate.
        const int64_t later = 50000 + 8000;
        for (int32_t c = 0; c < 2; ++c) {
            EXPECT_GT(test::ToneLevel(pcm, 2, c, later, 8820, 300, 44100), 4000) << c;
            EXPECT_LT(test::ToneLevel(pcm, 2, c, later, 8820, 300 * 16000 / 44100.0, 44100), 300) << c;
        }
    }
}

// A stream of more than two channels used to decode to nothing. Each row is
// a Vorbis channel order with a tone in each channel: what each channel gives
// the left and right output before the rows are scaled so that their weights
// add up to 1 (centre and surrounds -3 dB, back centre -6 dB to both sides,
// the LFE dropped). A mono host gets the mean of the two.
struct DownmixRow {
    const char* name;
    std::vector<std::pair<double, double>> weights;  // per channel: left, right
};

class OggDownmix : public ::testing::TestWithParam<DownmixRow> {};

TEST_P(OggDownmix, VorbisOrderGivesTheUsualStereoMix) {
    const DownmixRow& row = GetParam();
    constexpr double amp = 6000;
    const int32_t channels = static_cast<int32_t>(row.weights.size());
    std::vector<double> hz;
    double leftSum = 0, rightSum = 0;
    for (int32_t c = 0; c < channels; ++c) {
        const bool lfe = row.weights[c] == std::pair<double, double>{0, 0};
        hz.push_back(lfe ? 60 : 300 + 200 * c);
        leftSum += row.weights[c].first;
        rightSum += row.weights[c].second;
    }
    CToolDir dir;
    const std::vector<uint8_t> ogg =
        OggencFile(dir, "surround", test::Tones(44100, hz, 22050, amp), 44100, channels);
    ASSERT_FALSE(ogg.empty());
    const std::vector<int16_t> stereo = EngineDecode(ogg, 44100, 2, 4096);
    ASSERT_NEAR(static_cast<double>(stereo.size()), 2 * 22050, 2 * 64);
    const std::vector<int16_t> mono = EngineDecode(ogg, 44100, 1, 4096);
    ASSERT_NEAR(static_cast<double>(mono.size()), 22050, 64);
    // 0.2 s from the middle, where the encoder's start-up is long gone.
    const int64_t from = 5512, count = 8820;
    for (int32_t c = 0; c < channels; ++c) {
        SCOPED_TRACE(c);
        const double left = amp * row.weights[c].first / leftSum;
        const double right = amp * row.weights[c].second / rightSum;
        EXPECT_NEAR(test::ToneLevel(stereo, 2, 0, from, count, hz[c], 44100), left, 0.08 * amp);
        EXPECT_NEAR(test::ToneLevel(stereo, 2, 1, from, count, hz[c], 44100), right, 0.08 * amp);
        EXPECT_NEAR(test::ToneLevel(mono, 1, 0, from, count, hz[c], 44100), (left + right) / 2, 0.08 * amp);
    }
}

constexpr double kA = 0.70710678;
INSTANTIATE_TEST_SUITE_P(
    Layouts, OggDownmix,
    ::testing::Values(
        DownmixRow{"LCR", {{1, 0}, {kA, kA}, {0, 1}}},
        DownmixRow{"Quad", {{1, 0}, {0, 1}, {kA, 0}, {0, kA}}},
        DownmixRow{"FivePointZero", {{1, 0}, {kA, kA}, {0, 1}, {kA, 0}, {0, kA}}},
        DownmixRow{"FivePointOne", {{1, 0}, {kA, kA}, {0, 1}, {kA, 0}, {0, kA}, {0, 0}}},
        DownmixRow{"SixPointOne", {{1, 0}, {kA, kA}, {0, 1}, {kA, 0}, {0, kA}, {0.5, 0.5}, {0, 0}}},
        DownmixRow{"SevenPointOne", {{1, 0}, {kA, kA}, {0, 1}, {kA, 0}, {0, kA}, {kA, 0}, {0, kA}, {0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
