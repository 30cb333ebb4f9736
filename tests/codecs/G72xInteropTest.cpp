// The coder against spandsp's G.726, an independent implementation, on the
// loud and unusual input where 16-bit arithmetic matters: full-scale square
// waves and noise, clipped speech, streams of random and of largest codes.
// spandsp runs unpacked (one code a byte), so codes are compared one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "WaveformTestSupport.h"
#include "codecs/G72x.h"

namespace qel {
namespace {

using test::DecodeWidth;
using test::EncodeWidth;

struct Peer {
    explicit Peer(int width) : s(g726_init(nullptr, 8000 * width, G726_ENCODING_LINEAR, G726_PACKING_NONE)) {}
    ~Peer() { g726_free(s); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    g726_state_t* s;
};

std::vector<int> PeerEncode(int width, const std::vector<int16_t>& pcm) {
    Peer p(width);
    std::vector<uint8_t> codes(pcm.size());
    const int n = g726_encode(p.s, codes.data(), pcm.data(), static_cast<int>(pcm.size()));
    return {codes.begin(), codes.begin() + n};
}

std::vector<int16_t> PeerDecode(int width, const std::vector<int>& codes) {
    Peer p(width);
    std::vector<uint8_t> bytes(codes.begin(), codes.end());
    std::vector<int16_t> pcm(codes.size());
    const int n = g726_decode(p.s, pcm.data(), bytes.data(), static_cast<int>(bytes.size()));
    pcm.resize(static_cast<size_t>(n));
    return pcm;
}

std::vector<int16_t> Square(size_t n, int halfPeriod) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i / halfPeriod) % 2 ? -32768 : 32767;
    return v;
}

// Our decoder limits its output where the reference wraps it. A sample that
// differs must be at a rail, on the side the unwrapped value lies: the
// reference's sample is a multiple of 4 congruent to it modulo 2^16, and the
// unwrapped value (four times a 16-bit sr) lies in -131072 .. 131068.
void ExpectSameOrClipped(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int& clipped) {
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == ref[i]) continue;
        bool found = false;
        for (int k = -2; k <= 2 && !found; ++k) {
            const int v = ref[i] + 65536 * k;
            if (v < -131072 || v > 131068) continue;
            found = (ours[i] == 32767 && v > 32767) || (ours[i] == -32768 && v < -32768);
        }
        ASSERT_TRUE(found) << "sample " << i << ": ours " << ours[i] << ", reference " << ref[i];
        ++clipped;
    }
}

struct Source {
    const char* name;
    std::vector<int16_t> pcm;
};

TEST(G72xInterop, EncodesLoudInputToThePeersCodes) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<int16_t> speech = test::LoudSpeech(8);
    ASSERT_GT(speech.size(), 40000u);
    const Source sources[] = {{"square 2", Square(8000, 2)},
                              {"square 9", Square(8000, 9)},
                              {"square 40", Square(8000, 40)},
                              {"noise", test::FullScaleNoise(16000, seed)},
                              {"clipped speech", speech}};
    for (int w = 2; w <= 5; ++w) {
        for (const Source& src : sources) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", " << src.name);
            CG72x enc, dec;
            enc.Reset();
            dec.Reset();
            std::vector<int> codes;
            std::vector<int16_t> decoded;
            for (int16_t s : src.pcm) {
                codes.push_back(EncodeWidth(enc, w, s));
                decoded.push_back(static_cast<int16_t>(DecodeWidth(dec, w, codes.back())));
            }
            ASSERT_EQ(codes, PeerEncode(w, src.pcm));
            int clipped = 0;
            ExpectSameOrClipped(decoded, PeerDecode(w, codes), clipped);
        }
    }
}

TEST(G72xInterop, DecodesCodeStreamsToThePeersSamples) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int w = 2; w <= 5; ++w) {
        const int top = (1 << (w - 1)) - 1;  // largest positive magnitude
        const int bottom = (1 << w) - 1 - top;  // its negative mirror
        std::vector<int> random(20000), largest(20000), runs(20000);
        for (int& c : random) c = static_cast<int>(rng() % (1u << w));
        for (size_t i = 0; i < largest.size(); ++i) largest[i] = (rng() & 1) ? top : bottom;
        for (size_t i = 0; i < runs.size(); ++i) runs[i] = (i / 37) % 2 ? bottom : top;
        int clipped = 0;
        const std::pair<const char*, const std::vector<int>*> streams[] = {
            {"random", &random}, {"largest", &largest}, {"runs of largest", &runs}};
        for (const auto& [name, codes] : streams) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", " << name);
            CG72x dec;
            dec.Reset();
            std::vector<int16_t> ours;
            for (int c : *codes) ours.push_back(static_cast<int16_t>(DecodeWidth(dec, w, c)));
            ExpectSameOrClipped(ours, PeerDecode(w, *codes), clipped);
        }
        // Streams of the largest codes drive the reconstruction past full
        // scale, where the reference wraps: the clip above must have been hit.
        EXPECT_GT(clipped, 0) << "width " << w;
    }
}

TEST(G72xInterop, LoudSineComesBackClippedNotWrapped) {
    // A full-scale 1 kHz sine at 16 kbit/s used to come back with samples
    // wrapped round into full-scale clicks of the other sign.
    std::vector<int16_t> sine(8000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(32767 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0));
    CG72x enc, dec;
    enc.Reset();
    dec.Reset();
    std::vector<int16_t> out;
    for (int16_t s : sine) out.push_back(static_cast<int16_t>(dec.Decode2Bit(enc.Encode2Bit(s))));
    int rails = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        // One sample apart a 1 kHz sine moves by at most 0.71 of full scale.
        ASSERT_LT(std::abs(out[i] - out[i - 1]), 50000) << i;
        rails += out[i] == 32767 || out[i] == -32768;
    }
    EXPECT_GT(rails, 0);
}

}  // namespace
}  // namespace qel
