// G.722 through the engine against spandsp called directly and against
// ffmpeg's raw g722 streams, at the three bit rates, cut into odd blocks.
#include <gtest/gtest.h>

#if defined(QEL_HAVE_G722)

#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "ExternalTools.h"
#include "NewCodecSupport.h"

namespace qel {
namespace {

std::vector<uint8_t> PeerEncode(int kbps, const std::vector<int16_t>& pcm) {
    g722_encode_state_t* s = g722_encode_init(nullptr, kbps * 1000, 0);
    std::vector<uint8_t> codes(pcm.size() / 2 + 1);
    const int n = g722_encode(s, codes.data(), pcm.data(), static_cast<int>(pcm.size()));
    g722_encode_free(s);
    codes.resize(static_cast<size_t>(n));
    // spandsp writes the code right-aligned; the stream's octet has it on top.
    for (uint8_t& c : codes) c = static_cast<uint8_t>(c << (64 - kbps) / 8);
    return codes;
}

std::vector<int16_t> PeerDecode(int kbps, const std::vector<uint8_t>& octets) {
    g722_decode_state_t* s = g722_decode_init(nullptr, kbps * 1000, 0);
    std::vector<uint8_t> codes(octets);
    for (uint8_t& c : codes) c = static_cast<uint8_t>(c >> (64 - kbps) / 8);
    std::vector<int16_t> pcm(2 * codes.size());
    const int n = g722_decode(s, pcm.data(), codes.data(), static_cast<int>(codes.size()));
    g722_decode_free(s);
    pcm.resize(static_cast<size_t>(n));
    return pcm;
}

class G722Rates : public ::testing::TestWithParam<int> {};

TEST_P(G722Rates, EncodesAndDecodesAsSpandsp) {
    const int kbps = GetParam();
    const auto pcm = test::ToneAndNoise(16000, 1, 16000);
    const auto ours = test::EngineEncode(
        G722, [&](CZanthe2& e) { e.SetFormatG722(kbps); }, pcm, 16000, 1, 333);
    EXPECT_EQ(ours, PeerEncode(kbps, pcm));

    CZanthe2 e;
    e.SetFormatArray(16000, 1);
    e.SetFormatG722(kbps);
    e.InitDecoder(G722);
    EXPECT_EQ(test::DecodeBlocks(e, ours, 77), PeerDecode(kbps, ours));
}

TEST_P(G722Rates, AnOddLastSampleGetsASilentPartner) {
    const int kbps = GetParam();
    auto pcm = test::ToneAndNoise(16000, 1, 1001);
    const auto ours = test::EngineEncode(
        G722, [&](CZanthe2& e) { e.SetFormatG722(kbps); }, pcm, 16000, 1, 1001);
    pcm.push_back(0);
    EXPECT_EQ(ours, PeerEncode(kbps, pcm));
}

INSTANTIATE_TEST_SUITE_P(Bitrates, G722Rates, ::testing::Values(64, 56, 48));

TEST(G722Setup, OtherBitratesAreRefused) {
    for (int kbps : {0, 32, 63, 65, -64}) {
        CZanthe2 e;
        e.SetFormatArray(16000, 1);
        e.SetFormatG722(kbps);
        e.InitEncoder(G722);
        e.InitDecoder(G722);
        EXPECT_FALSE(e.EncoderReady()) << kbps;
        EXPECT_FALSE(e.DecoderReady()) << kbps;
    }
}

// ffmpeg's g722: its encoder (64 kbit/s) gives the same octets, and its
// decoder reads ours at every rate (bits_per_codeword 8, 7, 6) to the same
// samples.
TEST(G722Interop, FfmpegBothWays) {
    test::CToolDir dir;
    const auto pcm = test::ToneAndNoise(16000, 1, 16000, 3);
    dir.Write("in.raw", pcm);
    ASSERT_TRUE(dir.Run("ffmpeg -nostdin -y -f s16le -ar 16000 -ac 1 -i in.raw -f g722 theirs.g722"));
    const auto theirs = dir.Read("theirs.g722");
    const auto ours = test::EngineEncode(
        G722, [](CZanthe2& e) { e.SetFormatG722(64); }, pcm, 16000, 1, 500);
    EXPECT_EQ(ours, theirs);

    for (int kbps : {64, 56, 48}) {
        const auto coded = test::EngineEncode(
            G722, [&](CZanthe2& e) { e.SetFormatG722(kbps); }, pcm, 16000, 1, 999);
        dir.Write("ours.g722", coded);
        const std::string bits = std::to_string(kbps / 8);
        ASSERT_TRUE(dir.Run("ffmpeg -nostdin -y -bits_per_codeword " + bits +
                            " -f g722 -i ours.g722 -f s16le -ar 16000 out.raw"));
        CZanthe2 e;
        e.SetFormatArray(16000, 1);
        e.SetFormatG722(kbps);
        e.InitDecoder(G722);
        EXPECT_EQ(test::DecodeBlocks(e, coded, 4096), dir.ReadSamples("out.raw")) << kbps;
    }
}

}  // namespace
}  // namespace qel

#endif
