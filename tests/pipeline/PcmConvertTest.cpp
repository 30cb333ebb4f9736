#include "pipeline/PcmConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/ConvertTestSupport.h"

namespace qel {
namespace {

using test::Bytes;
using test::Configure;
using test::Format;
using test::Samples;

// One block the way the pipelines run it: an output buffer of the estimate
// plus 2048 bytes, then the filter history.
std::vector<uint8_t> Pass(CPcmConvert& c, const std::vector<uint8_t>& in) {
    const auto n = static_cast<int32_t>(in.size());
    const int32_t estimate = c.GetOutputSize(n);
    EXPECT_GE(estimate, 0);
    std::vector<uint8_t> out(static_cast<size_t>(estimate) + 2048);
    int32_t written = -1;
    EXPECT_EQ(c.Convert(in.data(), out.data(), n, written, static_cast<int32_t>(out.size())), n);
    c.UpdateFilterHistory(written);
    out.resize(static_cast<size_t>(written));
    return out;
}

std::vector<int16_t> Pass16(CPcmConvert& c, const std::vector<int16_t>& in) { return Samples(Pass(c, Bytes(in))); }

// ---------------------------------------------------------------------------
// Widths and channels.

TEST(PcmConvert, EqualFormatsCopyEveryByte) {
    CPcmConvert c;
    Configure(c, {44100, 2, 16}, {44100, 2, 16});
    const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7};  // a partial frame at the end
    EXPECT_EQ(Pass(c, in), in);
    EXPECT_EQ(c.GetOutputSize(7), 7);
}

TEST(PcmConvert, PartialFrameIsIgnoredButCountedAsUsed) {
    CPcmConvert c;
    Configure(c, {8000, 1, 16}, {8000, 1, 8});
    EXPECT_EQ(Pass(c, {0x00, 0x7F, 0x55}), std::vector<uint8_t>{255});
    EXPECT_TRUE(Pass(c, {0x00}).empty());
    int32_t written = -1;
    uint8_t out[4];
    EXPECT_EQ(c.Convert(out, out, 0, written, 4), 0);
    EXPECT_EQ(written, 0);
}

TEST(PcmConvert, WideningAndNarrowing) {
    struct Row {
        int16_t fromBits;
        int32_t in, out;
    } rows[] = {{8, 0, -32768},  {8, 128, 0},    {8, 255, 32512}, {16, -32768, 0}, {16, -256, 127},
                {16, -1, 128},   {16, 255, 128}, {16, 32767, 255}};
    for (const Row& r : rows) {
        CPcmConvert c;
        const int16_t toBits = r.fromBits == 8 ? 16 : 8;
        Configure(c, {8000, 1, r.fromBits}, {8000, 1, toBits});
        std::vector<uint8_t> in;
        if (r.fromBits == 8)
            in = {static_cast<uint8_t>(r.in)};
        else
            in = Bytes({static_cast<int16_t>(r.in)});
        const std::vector<uint8_t> out = Pass(c, in);
        const int32_t got = toBits == 16 ? Samples(out).at(0) : out.at(0);
        EXPECT_EQ(got, r.out) << r.fromBits << "-bit " << r.in;
    }
}

TEST(PcmConvert, StereoAndMono) {
    CPcmConvert down;
    Configure(down, {8000, 2, 16}, {8000, 1, 16});
    EXPECT_EQ(Pass16(down, {-1, 0, -3, 0, 32767, 32767, -32768, -32767}),
              (std::vector<int16_t>{0, -1, 32767, -32767}));
    CPcmConvert up;
    Configure(up, {8000, 1, 8}, {8000, 2, 16});
    EXPECT_EQ(Samples(Pass(up, {0, 255})), (std::vector<int16_t>{-32768, -32768, 32512, 32512}));
}

TEST(PcmConvert, EightBitTargetsFollowTheSixteenBitPath) {
    // The same stream through 8-bit ends must give the narrowed samples of
    // the 16-bit conversion. Rate and channel work on 8-bit data used to
    // read the bytes as 16-bit samples, and an 8-bit target handed the
    // filter its history from the middle of the block.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), len(1, 300);
    struct Row {
        Format from, to;
    } rows[] = {{{8000, 1, 8}, {16000, 1, 8}}, {{11025, 2, 8}, {44100, 1, 8}}, {{16000, 1, 16}, {48000, 2, 8}},
                {{44100, 2, 8}, {22050, 2, 8}}};
    for (const Row& r : rows) {
        CPcmConvert direct, wide;
        Configure(direct, r.from, r.to);
        Configure(wide, {r.from.rate, r.from.channels, 16}, {r.to.rate, r.to.channels, 16});
        for (int block = 0; block < 40; ++block) {
            const int frames = len(rng);
            std::vector<uint8_t> in8(static_cast<size_t>(frames * r.from.channels));
            for (auto& b : in8) b = static_cast<uint8_t>(byte(rng));
            std::vector<int16_t> in16(in8.size());
            for (size_t i = 0; i < in8.size(); ++i) in16[i] = static_cast<int16_t>((in8[i] - 128) * 256);
            const std::vector<uint8_t> got = Pass(direct, r.from.bits == 8 ? in8 : Bytes(in16));
            const std::vector<int16_t> want16 = Pass16(wide, in16);
            std::vector<uint8_t> want(want16.size());
            for (size_t i = 0; i < want16.size(); ++i) want[i] = static_cast<uint8_t>(want16[i] / 256 + 128);
            ASSERT_EQ(got, want) << r.from.rate << " -> " << r.to.rate << ", block " << block;
        }
    }
}

// ---------------------------------------------------------------------------
// Rate: counts, phase, the first-block zero sample, the post-filter.

TEST(PcmConvert, HalvingTheRateCountsAndPhase) {
    CPcmConvert c;
    Configure(c, {16000, 1, 16}, {8000, 1, 16});
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(100 * i + 50);
    const std::vector<int16_t> first = Pass16(c, ramp);
    ASSERT_EQ(first.size(), 50u);  // trunc(8000 * 99 / 16000) + 1, no zero sample (E = 50)
    EXPECT_NEAR(first[0], 50, 1);
    EXPECT_NEAR(c.Phase(0), 1.0 / 16000, 1e-15);
    EXPECT_EQ(Pass16(c, ramp).size(), 50u);
}

TEST(PcmConvert, RaisingTheRatePutsOneZeroSampleFirst) {
    CPcmConvert c;
    Configure(c, {8000, 1, 16}, {22050, 1, 16});
    const std::vector<int16_t> tone(100, 5000);
    const std::vector<int16_t> first = Pass16(c, tone);
    ASSERT_EQ(first.size(), 274u);  // 273 resampled (E = 276) and the zero sample
    EXPECT_EQ(first[0], 0);
    const double phase = 273.0 / 22050 - 99.0 / 8000;
    EXPECT_NEAR(c.Phase(0), phase, 1e-15);
    // trunc(22050 (100 / 8000 - phase)) + 1 = 276: E is reached, no zero.
    const std::vector<int16_t> second = Pass16(c, tone);
    ASSERT_EQ(second.size(), 276u);
    EXPECT_GT(second[0], 4000);

    // Stereo: each channel gets its zero sample, the channels stay in step.
    CPcmConvert s;
    Configure(s, {8000, 2, 16}, {22050, 2, 16});
    std::vector<int16_t> pairs;
    for (int i = 0; i < 100; ++i) pairs.insert(pairs.end(), {5000, -5000});
    const std::vector<int16_t> out = Pass16(s, pairs);
    ASSERT_EQ(out.size(), 2 * 274u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    for (size_t i = 0; i < out.size(); i += 2) EXPECT_EQ(out[i], -out[i + 1]) << i;
}

TEST(PcmConvert, LoweringTheRateNeverGivesMinus32768) {
    CPcmConvert c;
    Configure(c, {44100, 2, 16}, {22050, 2, 16});
    const std::vector<int16_t> out = Pass16(c, std::vector<int16_t>(2000, -32768));
    ASSERT_FALSE(out.empty());
    for (int16_t v : out) ASSERT_EQ(v, -32767);
}

TEST(PcmConvert, PostFilterOnlyAbove6000HzAndWithRoomForAStopBand) {
    // A step from silence: unfiltered, linear interpolation reaches the level
    // at once; filtered, the FIR's rise takes about its 50 taps. Raising the
    // rate by less than about 3 Hz leaves no stop band above the pass band;
    // such a design used to double the level (44100 -> 44101 gave 20000).
    // Designs whose pass band strays beyond 1 dB are left out as well.
    struct Row {
        int32_t from, to;
        bool filtered;
    } rows[] = {{6000, 8000, false},   {8000, 16000, true},   {16000, 8000, false}, {22050, 44100, true},
                {44100, 48000, false}, {44100, 44600, false}, {44100, 44101, false}, {44100, 44102, false},
                {8000, 8002, false},   {96000, 96002, false}};
    for (const Row& r : rows) {
        CPcmConvert c;
        Configure(c, {r.from, 1, 16}, {r.to, 1, 16});
        const std::vector<int16_t> out = Pass16(c, std::vector<int16_t>(400, 10000));
        ASSERT_GT(out.size(), 100u);
        const bool transient = std::abs(out[3] - 10000) > 1000;
        EXPECT_EQ(transient, r.filtered) << r.from << " -> " << r.to;
        bool history = false;
        for (int i = 0; i < CFilter::kTaps; ++i) history = history || c.Filter(0).History()[i] != 0;
        EXPECT_EQ(history, r.filtered) << r.from << " -> " << r.to;
    }
}

TEST(PcmConvert, PostFilterKeepsTheLevelWithinOneDb) {
    // Every post-filter the converter runs passes its whole pass band within
    // 1 dB; the others are left out and a constant keeps its level exactly.
    // Constant input used to come out at +1.1 dB (44100 -> 48000), -3.0 dB
    // (44100 -> 88200), -1.7 dB (8000 -> 44100) and -12.6 dB (44100 -> 44600).
    std::vector<std::pair<int32_t, int32_t>> pairs = {{44100, 48000}, {44100, 88200}, {8000, 44100}, {44100, 44600}};
    for (int32_t from = 6000; from <= 96000; from += 1500) {
        for (int32_t up : {1, 2, 3, 5, 20, 150, 999, 1001, 2500}) pairs.emplace_back(from, from + up);
        for (int32_t to = from + 4500; to <= 96000; to += 4500) pairs.emplace_back(from, to);
    }
    int filtered = 0;
    for (const auto& [from, to] : pairs) {
        CPcmConvert c;
        Configure(c, {from, 1, 16}, {to, 1, 16});
        const CFilter& f = c.Filter(0);
        const bool runs = c.FiltersUsable() && f.Kind() == CFilter::kFirLowPass;
        if (to - from <= 2 || from <= 6000) {
            EXPECT_FALSE(runs) << from << " -> " << to;
        }
        if (runs) {
            ++filtered;
            EXPECT_LE(f.PassBandErrorDb(), 1.0) << from << " -> " << to;
        }
        // Long enough for the filter's rise to pass: the level after it.
        const std::vector<int16_t> out = Pass16(c, std::vector<int16_t>(400, 10000));
        ASSERT_GT(out.size(), 200u);
        const double level = 20 * std::log10(out[out.size() - 60] / 10000.0);
        if (runs) {
            EXPECT_LE(std::fabs(level), 1.0) << from << " -> " << to;
        } else {
            EXPECT_EQ(out[out.size() - 60], 10000) << from << " -> " << to;
        }
    }
    std::printf("%d of %zu pairs filtered\n", filtered, pairs.size());
    EXPECT_GT(filtered, 100);
}

TEST(PcmConvert, IntegerRatioBlockEndsKeepTheLastSample) {
    // Halving the rate puts outputs exactly on input samples; whether the
    // last one of a block lands beyond the block's last sample is rounding.
    // It used to be extrapolated from the outputs before it, which for a
    // signal swinging from +A to -A gives up to 7 A (a full-scale click).
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(2, 60);
    for (int16_t channels : {1, 2}) {
        CPcmConvert c;
        Configure(c, {44100, channels, 16}, {22050, channels, 16});
        int64_t at = 0;
        for (int block = 0; block < 300; ++block) {
            std::vector<int16_t> in;
            const int frames = len(rng);
            for (int i = 0; i < frames; ++i, ++at)
                for (int ch = 0; ch < channels; ++ch) in.push_back(((at >> 1) & 1) ? -10000 : 10000);
            for (int16_t v : Pass16(c, in)) ASSERT_NEAR(std::abs(v), 10000, 1) << "block " << block;
        }
    }
}

TEST(PcmConvert, PhaseRoundedToZeroDoesNotSlipTheNextBlock) {
    // Blocks of 1 and 22 samples at 16000 -> 8000 Hz: the output due on the
    // second block's last sample is counted as 9.999... and waits for the
    // next block, with the phase exactly 0. The next block used to take its
    // first sample for the previous block's last, one input sample early.
    CPcmConvert c;
    Configure(c, {16000, 1, 16}, {8000, 1, 16});
    std::vector<int16_t> ramp(73);
    for (int i = 0; i < 73; ++i) ramp[i] = static_cast<int16_t>(1000 + 100 * i);
    std::vector<int16_t> out;
    int at = 0;
    for (int n : {1, 22, 50}) {
        const std::vector<int16_t> part = Pass16(c, std::vector<int16_t>(ramp.begin() + at, ramp.begin() + at + n));
        out.insert(out.end(), part.begin(), part.end());
        at += n;
        if (n == 22) {
            ASSERT_EQ(c.Phase(0), 0.0);
        }
    }
    ASSERT_EQ(out.size(), 37u);  // every second input sample, 0 to 72
    for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], 1000 + 200 * static_cast<int>(k), 1) << k;
}

TEST(PcmConvert, BlocksShorterThanAnOutputStepMatchOneBlock) {
    // Lowering the rate 16 times with blocks of a few samples: an output due
    // after a block's last sample waits for the next block instead of being
    // guessed by extrapolation.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<int16_t> tone(20000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(0.0196 * i));
    CPcmConvert whole, blocked;
    Configure(whole, {96000, 1, 16}, {6000, 1, 16});
    Configure(blocked, {96000, 1, 16}, {6000, 1, 16});
    const std::vector<int16_t> want = Pass16(whole, tone);
    std::vector<int16_t> got;
    std::uniform_int_distribution<int> len(1, 20);
    for (size_t at = 0; at < tone.size();) {
        const size_t n = std::min<size_t>(static_cast<size_t>(len(rng)), tone.size() - at);
        const std::vector<int16_t> part = Pass16(blocked, std::vector<int16_t>(tone.begin() + at, tone.begin() + at + n));
        got.insert(got.end(), part.begin(), part.end());
        at += n;
    }
    ASSERT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 1.0);
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) ASSERT_NEAR(got[i], want[i], 1) << "output " << i;
}

TEST(PcmConvert, RaisingTheRateWithoutADesignRunsUnfiltered) {
    // Prepared for equal rates, the filters have no design; a target changed
    // afterwards without Prepare must not run them (they write nothing).
    CPcmConvert c;
    Configure(c, {8000, 1, 16}, {8000, 1, 16});
    c.SetTargetFormat(16000, 1, 16);
    const std::vector<int16_t> out = Pass16(c, std::vector<int16_t>(100, 10000));
    ASSERT_GT(out.size(), 10u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_NEAR(out[i], 10000, 1) << i;
}

// ---------------------------------------------------------------------------
// Blocks of any size: one ramp out, and no write past estimate + 2048.

struct RampCase {
    int32_t from, to;
    int16_t channels;
};

// By its fields: the default printer shows the bytes, padding included.
void PrintTo(const RampCase& c, std::ostream* os) {
    *os << c.from << " to " << c.to << " Hz, " << c.channels << " channel(s)";
}

class RampTest : public ::testing::TestWithParam<RampCase> {};

TEST_P(RampTest, RandomBlocksComeOutAsOneRamp) {
    const RampCase& p = GetParam();
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    CPcmConvert c;
    Configure(c, {p.from, p.channels, 16}, {p.to, p.channels, 16});
    const bool filtered = c.FiltersUsable() && c.Filter(0).Kind() == CFilter::kFirLowPass && p.to > p.from && p.from > 6000;

    // At least 8 per output sample, so that a lost or repeated sample shows.
    const double slopeIn = std::max(1.0, 8.0 * p.to / p.from);
    const int frames = static_cast<int>(40000 / slopeIn);
    std::vector<int16_t> in;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < p.channels; ++ch)
            in.push_back(static_cast<int16_t>((ch ? 1 : -1) * (-20000 + slopeIn * i)));

    std::vector<int16_t> out;
    std::uniform_int_distribution<int> small(1, 40), large(41, 900), pick(0, 1);
    for (int at = 0; at < frames;) {
        const int n = std::min(frames - at, pick(rng) ? small(rng) : large(rng));
        const std::vector<int16_t> block(in.begin() + at * p.channels, in.begin() + (at + n) * p.channels);
        const std::vector<int16_t> got = Pass16(c, block);
        out.insert(out.end(), got.begin(), got.end());
        at += n;
    }

    // Output sample i (after a zero sample put first) stands at time i / T;
    // the filter delays by 24.5 samples and scales by its gain at
    // 0 Hz, exactly so for a ramp.
    const double ratio = static_cast<double>(p.from) / p.to;
    double gain = 1, delay = 0;
    if (filtered) {
        gain = 0;
        for (int k = 0; k < CFilter::kTaps; ++k) gain += c.Filter(0).Taps()[k];
        delay = (CFilter::kTaps - 1) / 2.0;
    }
    const size_t outFrames = out.size() / p.channels;
    ASSERT_GT(outFrames, 100u);
    // The ramp starts at -+20000, so a 0 first is the first block's zero sample.
    const int zero = out[0] == 0 ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(outFrames), (frames - 1) / ratio + 1 + zero, 2.0);
    const size_t skip = filtered ? CFilter::kTaps + 1 : 1;
    int worst = 0;
    for (size_t i = skip; i < outFrames; ++i) {
        const double t = (static_cast<double>(i) - zero - delay) * ratio;  // in input samples
        if (t > frames - 1) break;
        for (int ch = 0; ch < p.channels; ++ch) {
            const double ideal = gain * (ch ? 1 : -1) * (-20000 + slopeIn * t);
            const int err = static_cast<int>(std::lround(std::fabs(out[i * p.channels + ch] - ideal)));
            worst = std::max(worst, err);
            ASSERT_LE(err, 3) << "output " << i << " channel " << ch << ": " << out[i * p.channels + ch]
                              << " against " << ideal;
        }
    }
    EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, RampTest,
                         ::testing::Values(RampCase{8000, 44100, 1}, RampCase{44100, 22050, 2},
                                           RampCase{44100, 48000, 2}, RampCase{16000, 8000, 1},
                                           RampCase{11025, 48000, 2}, RampCase{6000, 96000, 1},
                                           RampCase{96000, 6000, 2}, RampCase{48000, 44100, 1},
                                           RampCase{8000, 16000, 1}, RampCase{22050, 8000, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.from) + "_to_" + std::to_string(info.param.to) +
                                    (info.param.channels == 2 ? "_stereo" : "_mono");
                         });

TEST(PcmConvert, AnyBlocksStayWithinEstimatePlus2048) {
    // Every rate pair from 6000 to 96000 Hz both ways, every channel pair and
    // both target widths, blocks from a byte up. The output buffer has
    // exactly the size the pipelines give it; a twin converter with room to
    // spare shows that nothing was cut off.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const int32_t rates[] = {6000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    std::uniform_int_distribution<int> sample(-32768, 32767), tiny(1, 9), big(10, 5000), pick(0, 2);
    for (int32_t from : rates) {
        for (int32_t to : rates) {
            if (from == to) continue;
            const int16_t inCh = static_cast<int16_t>(1 + pick(rng) % 2);
            const int16_t outCh = static_cast<int16_t>(1 + pick(rng) % 2);
            const int16_t outBits = pick(rng) == 0 ? 8 : 16;
            CPcmConvert c, twin;
            Configure(c, {from, inCh, 16}, {to, outCh, outBits});
            Configure(twin, {from, inCh, 16}, {to, outCh, outBits});
            for (int block = 0; block < 30; ++block) {
                const int bytes = pick(rng) ? tiny(rng) : big(rng);  // odd sizes give partial frames
                std::vector<uint8_t> in(static_cast<size_t>(bytes));
                for (auto& b : in) b = static_cast<uint8_t>(sample(rng));
                const int32_t estimate = c.GetOutputSize(bytes);
                ASSERT_GE(estimate, 0);
                std::vector<uint8_t> out(static_cast<size_t>(estimate) + 2048), roomy(out.size() + 100000);
                int32_t written = -1, spare = -1;
                c.Convert(in.data(), out.data(), bytes, written, static_cast<int32_t>(out.size()));
                twin.Convert(in.data(), roomy.data(), bytes, spare, static_cast<int32_t>(roomy.size()));
                c.UpdateFilterHistory(written);
                twin.UpdateFilterHistory(spare);
                ASSERT_LE(written, estimate + 2048);
                ASSERT_EQ(written, spare) << from << " -> " << to << " block " << block;
                ASSERT_EQ(0, std::memcmp(out.data(), roomy.data(), static_cast<size_t>(written)));
            }
        }
    }
}

TEST(PcmConvert, CapacityBoundsEveryWrite) {
    CPcmConvert c;
    Configure(c, {8000, 1, 16}, {48000, 2, 16});
    const std::vector<uint8_t> in = Bytes(std::vector<int16_t>(500, 1000));
    std::vector<uint8_t> out(101, 0xEE);
    int32_t written = -1;
    EXPECT_EQ(c.Convert(in.data(), out.data(), 1000, written, 100), 1000);
    EXPECT_EQ(written, 100);  // whole frames only
    EXPECT_EQ(out[100], 0xEE);
}

TEST(PcmConvert, UnsupportedFormatsYieldNothing) {
    struct Row {
        Format from, to;
    } rows[] = {{{8000, 1, 12}, {8000, 1, 16}}, {{8000, 0, 16}, {16000, 1, 16}}, {{8000, -1, 16}, {8000, 1, 16}},
                {{0, 1, 16}, {8000, 1, 16}},    {{8000, 1, 16}, {-5, 1, 16}}};
    for (const Row& r : rows) {
        CPcmConvert c;
        Configure(c, r.from, r.to);
        std::vector<uint8_t> in(64, 1), out(4096);
        int32_t written = -1;
        EXPECT_EQ(c.Convert(in.data(), out.data(), 64, written, 4096), 64);
        EXPECT_EQ(written, 0);
    }
    // Setters cap channels at 2 and clamp widths to 8..16.
    CPcmConvert c;
    c.SetSourceFormat(8000, 6, 24);
    EXPECT_EQ(c.SourceFormat().nChannels, 2);
    EXPECT_EQ(c.SourceFormat().wBitsPerSample, 16);
    EXPECT_EQ(c.SetTargetFormat(8000, 1, 4), 8000);
    EXPECT_EQ(c.TargetFormat().wBitsPerSample, 8);
}

}  // namespace
}  // namespace qel
