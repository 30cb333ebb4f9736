// G.729 Annex A through the engine against bcg729 called directly: raw
// streams cut anywhere, RTP payloads with Annex B silence descriptions (a
// bcg729 encoder with its silence suppression on), and ffmpeg reading ours.
#include <gtest/gtest.h>

#if defined(QEL_HAVE_G729)

#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "ExternalTools.h"
#include "NewCodecSupport.h"

namespace qel {
namespace {

// bcg729's frames of `pcm` (whole 80-sample frames); with vad, frames of 10,
// 2 or 0 bytes.
std::vector<std::vector<uint8_t>> PeerFrames(const std::vector<int16_t>& pcm, bool vad) {
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(vad ? 1 : 0);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        uint8_t bits[10];
        uint8_t length = 0;
        bcg729Encoder(enc, pcm.data() + at, bits, &length);
        frames.emplace_back(bits, bits + length);
    }
    closeBcg729EncoderChannel(enc);
    return frames;
}

std::vector<int16_t> PeerDecode(const std::vector<std::vector<uint8_t>>& frames) {
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    std::vector<int16_t> pcm;
    for (const auto& f : frames) {
        int16_t out[80];
        bcg729Decoder(dec, f.empty() ? nullptr : f.data(), static_cast<uint8_t>(f.size()), 0, f.size() != 10,
                      0, out);
        pcm.insert(pcm.end(), out, out + 80);
    }
    closeBcg729DecoderChannel(dec);
    return pcm;
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

TEST(G729, RawStreamsMatchBcg729BothWays) {
    const auto pcm = test::Speech8k(8000 * 3);
    const auto frames = PeerFrames(pcm, false);
    const auto ours = test::EngineEncode(
        G729, [](CZanthe2& e) { e.SetFormatG729(); }, pcm, 8000, 1, 333);
    EXPECT_EQ(ours, Joined(frames));

    for (size_t block : {size_t{7}, size_t{10}, size_t{4096}}) {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        e.SetFormatG729();
        e.InitDecoder(G729);
        EXPECT_EQ(test::DecodeBlocks(e, ours, block), PeerDecode(frames)) << block;
    }
}

TEST(G729, TheLastFrameIsFilledWithSilence) {
    auto pcm = test::Speech8k(8000 + 30);
    const auto ours = test::EngineEncode(
        G729, [](CZanthe2& e) { e.SetFormatG729(); }, pcm, 8000, 1, 8030);
    pcm.resize(8000 + 80, 0);
    EXPECT_EQ(ours, Joined(PeerFrames(pcm, false)));
}

TEST(G729, PacketsCarrySilenceDescriptions) {
    // Speech with long pauses, so that the peer's suppression sends SID
    // frames and leaves frames out.
    auto pcm = test::Speech8k(8000 * 4);
    for (size_t i = 8000; i < 24000; ++i) pcm[i] = static_cast<int16_t>(pcm[i] / 256);
    const auto frames = PeerFrames(pcm, true);
    size_t sid = 0;
    for (const auto& f : frames) sid += f.size() == 2;
    ASSERT_GT(sid, 0u) << "the peer sent no silence descriptions";

    // One payload a packet: a speech frame, or a speech frame followed by a
    // silence description, as RTP carries them. Frames not sent are left out
    // of both sides.
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& f : frames)
        if (!f.empty()) sent.push_back(f);
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatG729(true);
    e.InitDecoder(G729);
    std::vector<int16_t> got;
    for (size_t i = 0; i < sent.size(); ++i) {
        std::vector<uint8_t> payload = sent[i];
        if (payload.size() == 10 && i + 1 < sent.size() && sent[i + 1].size() == 2) {
            payload.insert(payload.end(), sent[i + 1].begin(), sent[i + 1].end());
            ++i;
        }
        const auto b = e.DecodeArray(payload);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, PeerDecode(sent));
}

// ffmpeg's G.729 decoder is not bcg729's, so the samples are compared by
// level: the same length, and the tone comes through.
TEST(G729Interop, FfmpegReadsOurStreams) {
    test::CToolDir dir;
    const auto pcm = test::Tones(8000, {500.0}, 8000, 8000.0);
    const auto ours = test::EngineEncode(
        G729, [](CZanthe2& e) { e.SetFormatG729(); }, pcm, 8000, 1, 1000);
    dir.Write("ours.g729", ours);
    ASSERT_TRUE(dir.Run("ffmpeg -nostdin -y -f g729 -i ours.g729 -f s16le -ar 8000 -ac 1 out.raw"));
    const auto theirs = dir.ReadSamples("out.raw");
    ASSERT_EQ(theirs.size(), pcm.size());
    EXPECT_GT(test::ToneLevel(theirs, 1, 0, 2000, 4000, 500.0, 8000), 4000.0);
}

}  // namespace
}  // namespace qel

#endif
