// libavcodec's TrueSpeech decoder as the independent reference for our
// decoder and encoder tests.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

struct PeerContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PeerPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct PeerFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Decodes whole 32-byte frames, handed over in packets of `packetBytes`
// (one frame, or many as a WAVE reader would). A failure is reported to the
// running test and gives what was decoded up to there.
inline std::vector<int16_t> PeerTrueSpeechDecode(const std::vector<uint8_t>& stream, size_t packetBytes = 32) {
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TRUESPEECH);
    if (codec == nullptr) {
        ADD_FAILURE() << "libavcodec has no TrueSpeech decoder";
        return out;
    }
    std::unique_ptr<AVCodecContext, PeerContextFree> ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->block_align = 32;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "avcodec_open2";
        return out;
    }
    std::unique_ptr<AVPacket, PeerPacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, PeerFrameFree> frame(av_frame_alloc());
    const size_t whole = stream.size() / 32 * 32;
    for (size_t at = 0; at < whole; at += packetBytes) {
        const size_t n = std::min(packetBytes, whole - at);
        if (av_new_packet(packet.get(), static_cast<int>(n)) < 0) {
            ADD_FAILURE() << "av_new_packet";
            return out;
        }
        std::copy_n(stream.data() + at, n, packet->data);
        EXPECT_EQ(avcodec_send_packet(ctx.get(), packet.get()), 0);
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            out.insert(out.end(), s, s + frame->nb_samples);
            av_frame_unref(frame.get());
        }
    }
    return out;
}

}  // namespace qel
