#include "pipeline/Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace qel {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kTaps = CFilter::kTaps;

// ---------------------------------------------------------------------------
// FIR design: the equiripple optimum, checked from the taps alone.

struct LowPassCase {
    const char* name;
    double passEdge;    // Hz
    double sampleRate;  // Hz
    double weight;      // stop band
    double stopStart;   // Hz, where the stop band must begin
};

// Amplitude of the symmetric 50-tap filter at f (fraction of the rate).
double Amplitude(const double* h, double f) {
    double a = 0;
    for (int n = 0; n < kTaps / 2; ++n) a += 2 * h[n] * std::cos(2 * kPi * f * (kTaps / 2 - 0.5 - n));
    return a;
}

void PrintTo(const LowPassCase& c, std::ostream* os) { *os << c.name; }

class EquirippleTest : public ::testing::TestWithParam<LowPassCase> {};

TEST_P(EquirippleTest, WeightedErrorAlternatesOverTwentySixExtrema) {
    const LowPassCase& c = GetParam();
    CFilter filter;
    filter.Design(CFilter::kFirLowPass, -40.0, c.passEdge, c.sampleRate, c.weight);
    const double* h = filter.Taps();
    for (int n = 0; n < kTaps; ++n) EXPECT_EQ(h[n], h[kTaps - 1 - n]) << "tap " << n;

    // Weighted error on a grid 20 times denser than the designer's.
    struct Point {
        double f, e;
    };
    std::vector<std::vector<Point>> bands(2);
    const double edges[2][2] = {{0, c.passEdge / c.sampleRate},
                                {c.stopStart / c.sampleRate, (c.sampleRate / 2 - 1) / c.sampleRate}};
    double delta = 0;
    for (int b = 0; b < 2; ++b) {
        const int points = 20000;
        for (int i = 0; i <= points; ++i) {
            const double f = edges[b][0] + (edges[b][1] - edges[b][0]) * i / points;
            const double a = Amplitude(h, f);
            const double e = b == 0 ? a - 1 : c.weight * a;
            bands[b].push_back({f, e});
            delta = std::max(delta, std::fabs(e));
        }
    }
    // Local extrema of |E| (band ends included) within 1 % of the largest,
    // counted as an alternating sequence.
    int alternations = 0;
    int lastSign = 0;
    for (const auto& band : bands) {
        for (size_t i = 0; i < band.size(); ++i) {
            const double m = std::fabs(band[i].e);
            const bool peak = (i == 0 || m >= std::fabs(band[i - 1].e)) &&
                              (i + 1 == band.size() || m >= std::fabs(band[i + 1].e));
            if (!peak || m < 0.99 * delta) continue;
            const int sign = band[i].e > 0 ? 1 : -1;
            if (sign != lastSign) ++alternations;
            lastSign = sign;
        }
    }
    double sum = 0;
    for (int n = 0; n < kTaps; ++n) sum += h[n];
    std::printf("[ %s ] delta %.6f, sum of taps %.6f, %d alternations, %d exchange steps\n", c.name, delta, sum,
                alternations, filter.DesignSteps());
    EXPECT_GE(alternations, kTaps / 2 + 1);
    // The gain at 0 Hz lies within the pass band's ripple.
    EXPECT_LE(std::fabs(sum - 1), 1.01 * delta);
    EXPECT_LT(delta, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    ConverterDesigns, EquirippleTest,
    ::testing::Values(LowPassCase{"8000_to_44100", 4000, 44100, 15, 5000},
                      LowPassCase{"11025_to_48000", 5512.5, 48000, 10, 6512.5},
                      LowPassCase{"22050_to_44100", 11025, 44100, 5, 12025},
                      LowPassCase{"16000_to_48000", 8000, 48000, 7.5, 9000},
                      LowPassCase{"8000_to_16000", 4000, 16000, 5, 5000},
                      // No room for 1000 Hz: the stop band starts 30 % of the way up.
                      LowPassCase{"narrow_21500", 21500, 44100, 5, 21500 + double{0.3f} * 550},
                      LowPassCase{"edge_20000", 20000, 44100, 5, 21000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// FIR running: vector path against the plain loop, history, limits.

// The plain loop the vectorised filter must reproduce bit for bit.
std::vector<double> PlainFir(const double* h, const double* history, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t j = 0; j < x.size(); ++j) {
        double acc = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            const auto at = static_cast<long>(j) - k;
            acc += h[k] * (at >= 0 ? x[static_cast<size_t>(at)] : history[kTaps + at]);
        }
        y[j] = CFilter::LimitFirOutput(acc);
    }
    return y;
}

std::vector<int16_t> RandomSamples(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> s(n);
    for (auto& v : s) v = static_cast<int16_t>(d(rng));
    return s;
}

TEST(FirRun, VectorisedOutputsEqualThePlainLoop) {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    CFilter filter;
    filter.Design(CFilter::kFirLowPass, -40.0, 5512.5, 48000, 10);
    const std::vector<int16_t> start = RandomSamples(rng, 77);
    filter.SetHistory(start.data(), 2 * 77);

    std::uniform_real_distribution<double> value(-45000.0, 45000.0);  // some outputs hit the limit
    for (int n : {1, 3, 15, 16, 17, 31, 32, 33, 49, 50, 51, 63, 64, 65, 81, 100, 127, 128, 129, 130, 257, 1000, 4099}) {
        std::vector<double> x(static_cast<size_t>(n));
        for (double& v : x) v = value(rng);
        std::vector<double> history(filter.History(), filter.History() + kTaps);
        const std::vector<double> want = PlainFir(filter.Taps(), history.data(), x);
        std::vector<double> got(x.size(), -1.0);
        filter.Run(x.data(), got.data(), n);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), x.size() * sizeof(double))) << "n = " << n;
        EXPECT_EQ(0, std::memcmp(history.data(), filter.History(), kTaps * sizeof(double))) << "Run changed the history";
    }
}

TEST(FirRun, SamplesInPlaceEqualRunTruncated) {
    // The converter's path: 16-bit samples in, each output truncated toward
    // zero. Full-scale steps overshoot, so the limit is reached as well.
    std::mt19937 rng(20261222);
    CFilter filter;
    filter.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    const std::vector<int16_t> start = RandomSamples(rng, 60);
    filter.SetHistory(start.data(), 2 * 60);
    bool limited = false;
    for (int n : {1, 7, 8, 9, 31, 32, 33, 50, 63, 64, 65, 100, 257, 1001, 22579}) {
        std::vector<int16_t> s = RandomSamples(rng, static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            if (i / 40 % 3 == 0) s[static_cast<size_t>(i)] = (i / 120 % 2) ? 32767 : -32768;
        const std::vector<double> x(s.begin(), s.end());
        const std::vector<double> history(filter.History(), filter.History() + kTaps);
        const std::vector<double> y = PlainFir(filter.Taps(), history.data(), x);
        std::vector<int16_t> got = s;
        got.resize(s.size() + 16, 0x5a5a);  // nothing is written beyond n
        if (!filter.RunOnSamples(got.data(), n)) {
            // Without the vector path the caller runs the double arrays.
            got.resize(s.size());
            EXPECT_EQ(got, s);
            continue;
        }
        for (size_t i = s.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x5a5a) << "n = " << n;
        for (int i = 0; i < n; ++i) {
            const double v = y[static_cast<size_t>(i)];
            limited = limited || std::fabs(v) == 32766.0;
            ASSERT_EQ(got[static_cast<size_t>(i)], static_cast<int16_t>(v)) << "n = " << n << ", i = " << i;
        }
        EXPECT_EQ(0, std::memcmp(history.data(), filter.History(), kTaps * sizeof(double)));
    }
    if (__builtin_cpu_supports("avx")) {
        EXPECT_TRUE(limited) << "no output reached the limit";
    }
    CFilter undesigned;
    int16_t one = 5;
    EXPECT_FALSE(undesigned.RunOnSamples(&one, 1));
    EXPECT_EQ(one, 5);
}

TEST(FirRun, BlocksWithHistoryEqualOneRun) {
    // Short blocks (50 samples or fewer) move the history on as well; a
    // stale history used to distort the start of every block after one.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::vector<int16_t> stream = RandomSamples(rng, 2000);
    std::vector<double> all(stream.begin(), stream.end());

    CFilter whole, blocked;
    whole.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    blocked.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    std::vector<double> want(all.size());
    whole.Run(all.data(), want.data(), static_cast<int32_t>(all.size()));

    std::vector<double> got;
    std::uniform_int_distribution<int> len(1, 120);
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(static_cast<size_t>(len(rng)), stream.size() - at);
        std::vector<double> out(n);
        blocked.Run(all.data() + at, out.data(), static_cast<int32_t>(n));
        blocked.SetHistory(stream.data() + at, static_cast<int32_t>(2 * n));
        got.insert(got.end(), out.begin(), out.end());
        at += n;
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)));
}

TEST(FirRun, HistoryComesFromTheBlockEnd) {
    CFilter filter;
    std::vector<int16_t> block(51);
    for (int i = 0; i < 51; ++i) block[i] = static_cast<int16_t>(100 + i);
    filter.SetHistory(block.data(), 2 * 51);  // no design yet: ignored
    for (int i = 0; i < kTaps; ++i) ASSERT_EQ(filter.History()[i], 0.0);

    filter.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    filter.SetHistory(block.data(), 2 * 51 + 1);  // an odd byte does not count
    for (int i = 0; i < kTaps; ++i) EXPECT_EQ(filter.History()[i], 101 + i) << i;

    // A new design starts from silence: an impulse gives back the taps.
    filter.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    std::vector<double> x(60, 0.0), y(60);
    x[0] = 1.0;
    filter.Run(x.data(), y.data(), 60);
    for (int k = 0; k < kTaps; ++k) EXPECT_EQ(y[k], filter.Taps()[k]) << k;
    for (int k = kTaps; k < 60; ++k) EXPECT_EQ(y[k], 0.0) << k;
}

TEST(FirRun, OutputsBeyondTheRangeBecome32766) {
    struct Row {
        double in, out;
    } rows[] = {{32767.5, 32766}, {32767.0, 32767.0}, {-32767.0, -32767.0}, {-40000, -32766}, {1e300, 32766}};
    for (const Row& r : rows) EXPECT_EQ(CFilter::LimitFirOutput(r.in), r.out) << r.in;

    CFilter filter;
    filter.Design(CFilter::kFirLowPass, -40.0, 4000, 44100, 15);
    for (double level : {45000.0, -45000.0}) {
        std::vector<double> x(100, level), y(100);
        filter.Run(x.data(), y.data(), 100);
        EXPECT_EQ(y[99], level > 0 ? 32766.0 : -32766.0);
    }
}

TEST(FirRun, WithoutAKindNothingIsWritten) {
    for (int kind : {-1, 0, 10}) {
        CFilter filter;
        if (kind != -1) filter.Design(kind, 0, 1000, 8000, 70);
        std::vector<double> x(10, 1.0), y(10, 7.0);
        filter.Run(x.data(), y.data(), 10);
        for (double v : y) EXPECT_EQ(v, 7.0) << "kind " << kind;
    }
}

// ---------------------------------------------------------------------------
// Biquads: gains at 0 Hz, at the design frequency and at half the rate,
// measured by running sinusoids through the filter in several blocks.

struct BiquadCase {
    int kind;
    double dc, atF0, nyquist;  // expected gains
};

double MeasuredGain(int kind, double w) {
    constexpr double kGainDb = 6.0, kF0 = 6000, kRate = 48000, kQuality = 70.710678118654755;
    CFilter f;
    f.Design(kind, kGainDb, kF0, kRate, kQuality);
    const int n = 4000, tail = 960;  // a whole number of periods at every w used
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) x[i] = std::cos(w * i);
    // Uneven blocks: the state carries from one to the next.
    int at = 0;
    for (int len : {2, 997, 1500, 1501}) {
        f.Run(x.data() + at, y.data() + at, len);
        at += len;
    }
    double c = 0, s = 0;
    for (int i = n - tail; i < n; ++i) {
        c += y[i] * std::cos(w * i);
        s += y[i] * std::sin(w * i);
    }
    const double scale = (w == 0 || w == kPi) ? 1.0 / tail : 2.0 / tail;
    return std::hypot(c, s) * scale;
}

// By its fields: the default printer shows the bytes, padding included.
void PrintTo(const BiquadCase& c, std::ostream* os) {
    *os << "kind " << c.kind << ", gains " << c.dc << " " << c.atF0 << " " << c.nyquist;
}

class BiquadTest : public ::testing::TestWithParam<BiquadCase> {};

TEST_P(BiquadTest, GainsMatchTheKind) {
    const BiquadCase& c = GetParam();
    EXPECT_NEAR(MeasuredGain(c.kind, 0), c.dc, 1e-9);
    EXPECT_NEAR(MeasuredGain(c.kind, kPi / 4), c.atF0, 1e-9);
    EXPECT_NEAR(MeasuredGain(c.kind, kPi), c.nyquist, 1e-9);
}

const double kQ = 0.70710678118654755;
const double kA = std::pow(10.0, 6.0 / 40);  // shelf midpoint gain; A squared at the plateau

INSTANTIATE_TEST_SUITE_P(EightKinds, BiquadTest,
                         ::testing::Values(BiquadCase{CFilter::kLowPass, 1, kQ, 0},
                                           BiquadCase{CFilter::kHighPass, 0, kQ, 1},
                                           BiquadCase{CFilter::kBandPassPeakQ, 0, kQ, 0},
                                           BiquadCase{CFilter::kBandPass, 0, 1, 0},
                                           BiquadCase{CFilter::kNotch, 1, 0, 1},
                                           BiquadCase{CFilter::kPeaking, 1, kA * kA, 1},
                                           BiquadCase{CFilter::kLowShelf, kA * kA, kA, 1},
                                           BiquadCase{CFilter::kHighShelf, 1, kA, kA * kA}));

TEST(Biquad, QualityZeroCountsAsOne) {
    CFilter zero, one;
    zero.Design(CFilter::kLowPass, 0, 1000, 8000, 0);
    one.Design(CFilter::kLowPass, 0, 1000, 8000, 1);
    EXPECT_EQ(zero.B0(), one.B0());
    EXPECT_EQ(zero.A1(), one.A1());
    EXPECT_EQ(zero.A2(), one.A2());
}

}  // namespace
}  // namespace qel
