/*
 * Feeds each generated block to both InterpolatePlain and InterpolateRuns and requires the same
 * output count and identical bytes. The plain routine's result serves as the expectation, so a
 * change that alters both alike passes unnoticed here. Guard values after the output catch writes
 * beyond the permitted pad.
 */
#include "pipeline/Interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace qel {
namespace {

// The interval-by-interval path against the output-by-output one, over rate
// pairs (the table's both ways, odd ones, ratios beyond a round's time
// buffer), phases as blocks leave them and at the edges, block lengths
// around a round of intervals, both channels of stereo, and output counts
// around what the block holds.
TEST(Interpolate, RunsEqualThePlainPath) {
    std::mt19937 rng(7122026);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const int32_t table[] = {6000,  8000,  11025, 12000, 16000, 22050,
                             24000, 32000, 44100, 48000, 88200, 96000};
    struct Rates {
        int32_t from, to;
    };
    std::vector<Rates> pairs;
    for (int32_t a : table)
        for (int32_t b : table)
            if (a != b) pairs.push_back({a, b});
    pairs.insert(pairs.end(), {{6001, 44101}, {1, 3}, {7, 96000}, {1000, 96000}, {44100, 44101}, {3, 2}});

    int compared = 0;
    for (const Rates& r : pairs) {
        for (int stride : {1, 2}) {
            const int n = std::vector<int>{1, 2, 3, 5, 127, 128, 129, 700, 4096}[rng() % 9];
            std::vector<int16_t> pcm(static_cast<size_t>(n) * stride);
            for (auto& v : pcm) v = static_cast<int16_t>(sample(rng));
            // About a third of the blocks get full-scale values at every fifth index, alternating
            // in sign: index 0 gives -32768, 5 gives 32767, 10 gives -32768 again.
            if (rng() % 3 == 0)
                for (size_t i = 0; i < pcm.size(); i += 5) pcm[i] = (i % 2) ? 32767 : -32768;
            InterpolationBlock b;
            b.pcm = reinterpret_cast<const uint8_t*>(pcm.data());
            b.stride = stride, b.ch = static_cast<int32_t>(rng() % stride), b.n = n;
            b.last = sample(rng);
            b.S = r.from, b.invS = 1.0 / b.S, b.T = r.to, b.invT = 1.0 / b.T;
            const double phases[] = {0.0, b.invT, b.invT * std::uniform_real_distribution<double>(0, 1)(rng),
                                     -1e-19, b.invS};
            for (double p : phases) {
                b.p = p;
                b.f = p == 0.0 && rng() % 2 ? 0 : 1;
                // Time of the block's last sample, and the outputs due up to it. For 1 -> 3 Hz
                // with f = 1, n = 3 and p = 0, X is 3 and due is floor(9) + 1 = 10.
                const double X = static_cast<double>(b.f + n - 1) * b.invS;
                const auto due = static_cast<int64_t>(std::floor(b.T * (X - p))) + 1;
                // A phase past the last sample leaves nothing due, and the cap bounds memory: 4096
                // samples at 7 -> 96000 would need about 56 million outputs.
                if (due < 1 || due > (1 << 22)) continue;
                for (int64_t extra : {0, 1, -3}) {
                    const auto count = static_cast<int32_t>(std::max<int64_t>(1, due + extra));
                    std::vector<int16_t> want(static_cast<size_t>(count) + kInterpolationPad, 0x5a5a);
                    std::vector<int16_t> got(static_cast<size_t>(count) + kInterpolationPad + 16, 0x5a5a);
                    const int32_t made = InterpolatePlain(b, want.data(), count);
                    ASSERT_EQ(InterpolateRuns(b, got.data(), count), made)
                        << r.from << " -> " << r.to << ", n " << n << ", p " << p << ", count " << count;
                    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), static_cast<size_t>(made) * 2))
                        << r.from << " -> " << r.to << ", n " << n << ", p " << p << ", count " << count;
                    // The pad itself may be overwritten; only the 16 values after it must keep
                    // their fill.
                    for (size_t i = static_cast<size_t>(count) + kInterpolationPad; i < got.size(); ++i)
                        ASSERT_EQ(got[i], 0x5a5a) << "written beyond the pad";
                    ++compared;
                }
            }
        }
    }
    // Cases can be skipped above, so this floor keeps the test from passing with hardly anything
    // compared.
    EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace qel
