// Our GSM 06.10 decoder against libgsm, the reference it must equal sample
// for sample: streams that libgsm encoded from speech, noise and full-scale
// signals, and blocks of random bytes (which reach the saturating corners of
// the filters that real speech rarely does).
#include <gtest/gtest.h>

#include <gsm.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "codecs/WaveformTestSupport.h"
#include "platform/acm/Gsm610Decoder.h"

namespace qel {
namespace {

constexpr int kBlock = CGsm610Decoder::kBlockBytes;
constexpr int kSamples = CGsm610Decoder::kBlockSamples;

gsm WavGsm() {
    gsm g = gsm_create();
    int wav = 1;
    gsm_option(g, GSM_OPT_WAV49, &wav);
    return g;
}

std::vector<uint8_t> LibgsmEncode(std::vector<int16_t> pcm) {
    pcm.resize((pcm.size() + kSamples - 1) / kSamples * kSamples, 0);
    std::vector<uint8_t> out(pcm.size() / kSamples * kBlock);
    gsm g = WavGsm();
    for (size_t b = 0; b < pcm.size() / kSamples; ++b) {
        gsm_encode(g, pcm.data() + b * kSamples, out.data() + b * kBlock);
        gsm_encode(g, pcm.data() + b * kSamples + 160, out.data() + b * kBlock + 32);
    }
    gsm_destroy(g);
    return out;
}

std::vector<int16_t> LibgsmDecode(const std::vector<uint8_t>& blocks) {
    std::vector<int16_t> out(blocks.size() / kBlock * kSamples);
    gsm g = WavGsm();
    std::vector<uint8_t> in(blocks);
    for (size_t b = 0; b < blocks.size() / kBlock; ++b) {
        gsm_decode(g, in.data() + b * kBlock, out.data() + b * kSamples);
        gsm_decode(g, in.data() + b * kBlock + 33, out.data() + b * kSamples + 160);
    }
    gsm_destroy(g);
    return out;
}

std::vector<int16_t> OurDecode(CGsm610Decoder& d, const std::vector<uint8_t>& blocks) {
    std::vector<int16_t> out(blocks.size() / kBlock * kSamples);
    for (size_t b = 0; b < blocks.size() / kBlock; ++b) d.DecodeBlock(blocks.data() + b * kBlock, out.data() + b * kSamples);
    return out;
}

std::vector<int16_t> Sweep(size_t n, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double x = amplitude * std::sin(2 * M_PI * (50 + 1900 * t / (n / 8000.0)) * t);
        v[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x))));
    }
    return v;
}

std::vector<int16_t> Square(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i / 13) % 2 ? 32767 : -32768;
    return v;
}

TEST(Gsm610Decoder, EqualsLibgsmOnEveryCorpusStream) {
    const std::vector<int16_t> speech = test::LoudSpeech(1);
    ASSERT_FALSE(speech.empty());
    std::mt19937 rng(610);
    std::printf("[ seed ] 610\n");
    std::vector<uint8_t> randomBlocks(4000 * kBlock);
    for (uint8_t& b : randomBlocks) b = static_cast<uint8_t>(rng());
    struct Stream {
        const char* name;
        std::vector<uint8_t> blocks;
    };
    const Stream corpus[] = {
        {"speech", LibgsmEncode(speech)},
        {"loud speech", LibgsmEncode(test::LoudSpeech(8))},
        {"full-scale noise", LibgsmEncode(test::FullScaleNoise(80000, 7))},
        {"full-scale sweep", LibgsmEncode(Sweep(80000, 40000.0))},
        {"full-scale square", LibgsmEncode(Square(40000))},
        {"silence", LibgsmEncode(std::vector<int16_t>(8000, 0))},
        {"random blocks", randomBlocks},
        {"all ones", std::vector<uint8_t>(200 * kBlock, 0xFF)},
    };
    // Both forms of the short-term filter: the vector one where the
    // processor has it, and the plain one.
    for (const bool vector : {true, false}) {
        const bool had = CGsm610Decoder::UseVectorFilter(vector);
        for (const Stream& s : corpus) {
            SCOPED_TRACE(testing::Message() << s.name << (vector ? ", vector filter" : ", plain filter"));
            const std::vector<int16_t> want = LibgsmDecode(s.blocks);
            CGsm610Decoder d;
            const std::vector<int16_t> got = OurDecode(d, s.blocks);
            ASSERT_EQ(got.size(), want.size());
            size_t differ = 0, first = got.size();
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && differ++ == 0) first = i;
            EXPECT_EQ(differ, 0u) << "first at sample " << first << ": " << (first < got.size() ? got[first] : 0)
                                  << " against " << (first < got.size() ? want[first] : 0);
        }
        CGsm610Decoder::UseVectorFilter(had || !vector);
    }
    CGsm610Decoder::UseVectorFilter(true);
}

TEST(Gsm610Decoder, ResetStartsTheSameStreamAgain) {
    const std::vector<uint8_t> blocks = LibgsmEncode(test::LoudSpeech(2));
    CGsm610Decoder d;
    const std::vector<int16_t> first = OurDecode(d, blocks);
    const std::vector<int16_t> carriedOn = OurDecode(d, blocks);
    d.Reset();
    EXPECT_EQ(OurDecode(d, blocks), first);
    EXPECT_NE(carriedOn, first) << "the state runs on from block to block";
}

}  // namespace
}  // namespace qel
