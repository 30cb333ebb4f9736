// Throughput of the G.72x coder at every width and of the VOX coder, each
// with its byte packing, against spandsp's G.726 and OKI ADPCM coders and
// libavcodec's G.726 in the same run. Items are samples; the table at the end
// gives our rate over the faster peer's.
#include <benchmark/benchmark.h>

#include "BestRates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <spandsp.h>
}

#include "codecs/G72x.h"
#include "codecs/Vox.h"

namespace {

constexpr int kSamples = 8000 * 10;

const std::vector<int16_t>& Speech() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(kSamples);
        for (int i = 0; i < kSamples; ++i) {
            const double t = i / 8000.0;
            const double env = std::max(0.0, std::sin(2 * M_PI * 3.1 * t));
            const double p = 2 * M_PI * (140 + 30 * std::sin(2 * M_PI * 1.3 * t)) * t;
            v[i] = static_cast<int16_t>(
                20000 * env * (0.55 * std::sin(p) + 0.3 * std::sin(3.7 * p) + 0.15 * std::sin(8.9 * p)));
        }
        return v;
    }();
    return pcm;
}

template <int W>
int Enc(qel::CG72x& c, int s) {
    if constexpr (W == 2) return c.Encode2Bit(s);
    if constexpr (W == 3) return c.Encode3Bit(s);
    if constexpr (W == 4) return c.Encode4Bit(s);
    if constexpr (W == 5) return c.Encode5Bit(s);
}
template <int W>
int Dec(qel::CG72x& c, int code) {
    if constexpr (W == 2) return c.Decode2Bit(code);
    if constexpr (W == 3) return c.Decode3Bit(code);
    if constexpr (W == 4) return c.Decode4Bit(code);
    if constexpr (W == 5) return c.Decode5Bit(code);
}

// The pipelines' packing: least significant bit first.
template <int W>
size_t PackAll(qel::CG72x& c, const int16_t* pcm, int n, uint8_t* out) {
    uint8_t* p = out;
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < n; ++i) {
        acc |= static_cast<uint32_t>(Enc<W>(c, pcm[i])) << bits;
        bits += W;
        if (bits >= 8) {
            *p++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    return static_cast<size_t>(p - out);
}

template <int W>
void UnpackAll(qel::CG72x& c, const uint8_t* in, int codes, int16_t* pcm) {
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < codes; ++i) {
        if (bits < W) {
            acc |= static_cast<uint32_t>(*in++) << bits;
            bits += 8;
        }
        pcm[i] = static_cast<int16_t>(Dec<W>(c, static_cast<int>(acc & ((1u << W) - 1))));
        acc >>= W;
        bits -= W;
    }
}

template <int W>
void QelEncode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> out(kSamples);
    qel::CG72x c;
    c.Reset();
    for (auto _ : state) benchmark::DoNotOptimize(PackAll<W>(c, pcm.data(), kSamples, out.data()));
    state.SetItemsProcessed(state.iterations() * kSamples);
}

template <int W>
void QelDecode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> bytes(kSamples);
    qel::CG72x c;
    c.Reset();
    PackAll<W>(c, pcm.data(), kSamples, bytes.data());
    std::vector<int16_t> out(kSamples);
    c.Reset();
    for (auto _ : state) {
        UnpackAll<W>(c, bytes.data(), kSamples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

template <int W>
void SpandspEncode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> out(kSamples);
    g726_state_t* s = g726_init(nullptr, 8000 * W, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    for (auto _ : state) benchmark::DoNotOptimize(g726_encode(s, out.data(), pcm.data(), kSamples));
    state.SetItemsProcessed(state.iterations() * kSamples);
    g726_free(s);
}

template <int W>
void SpandspDecode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> bytes(kSamples);
    g726_state_t* e = g726_init(nullptr, 8000 * W, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    const int n = g726_encode(e, bytes.data(), pcm.data(), kSamples);
    g726_free(e);
    std::vector<int16_t> out(kSamples + 16);
    g726_state_t* s = g726_init(nullptr, 8000 * W, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    for (auto _ : state) benchmark::DoNotOptimize(g726_decode(s, out.data(), bytes.data(), n));
    state.SetItemsProcessed(state.iterations() * kSamples);
    g726_free(s);
}

struct AvCoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~AvCoder() {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    bool Open(bool encoder, int w) {
        const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G726LE)
                                       : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726LE);
        if (!codec) return false;
        ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx->bit_rate = 8000 * w;
        ctx->bits_per_coded_sample = w;
        return avcodec_open2(ctx, codec, nullptr) == 0;
    }
};

template <int W>
std::vector<uint8_t> AvEncodeAll(AvCoder& c, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes;
    const int fs = c.ctx->frame_size > 0 ? c.ctx->frame_size : 1024;
    for (int pos = 0; pos + fs <= kSamples; pos += fs) {
        c.frame->nb_samples = fs;
        c.frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&c.frame->ch_layout, &c.ctx->ch_layout);
        c.frame->sample_rate = 8000;
        c.frame->data[0] = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data() + pos));
        c.frame->linesize[0] = fs * 2;
        if (avcodec_send_frame(c.ctx, c.frame) < 0) break;
        while (avcodec_receive_packet(c.ctx, c.packet) == 0) {
            bytes.insert(bytes.end(), c.packet->data, c.packet->data + c.packet->size);
            av_packet_unref(c.packet);
        }
    }
    return bytes;
}

template <int W>
void AvcodecEncode(benchmark::State& state) {
    AvCoder c;
    if (!c.Open(true, W)) return state.SkipWithError("no G.726 encoder");
    const auto& pcm = Speech();
    int64_t samples = 0;
    for (auto _ : state) {
        auto bytes = AvEncodeAll<W>(c, pcm);
        samples += static_cast<int64_t>(bytes.size()) * 8 / W;
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(samples);
}

template <int W>
void AvcodecDecode(benchmark::State& state) {
    AvCoder e, d;
    if (!e.Open(true, W) || !d.Open(false, W)) return state.SkipWithError("no G.726 coder");
    const std::vector<uint8_t> bytes = AvEncodeAll<W>(e, Speech());
    constexpr int kPacket = 1000;  // bytes per packet
    int64_t samples = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos + kPacket <= bytes.size(); pos += kPacket) {
            d.packet->data = const_cast<uint8_t*>(bytes.data() + pos);
            d.packet->size = kPacket;
            if (avcodec_send_packet(d.ctx, d.packet) < 0) break;
            while (avcodec_receive_frame(d.ctx, d.frame) == 0) {
                samples += d.frame->nb_samples;
                av_frame_unref(d.frame);
            }
        }
    }
    d.packet->data = nullptr;
    d.packet->size = 0;
    state.SetItemsProcessed(samples);
}

// Argument: the dialect (0 the system's own, 1 standard OKI/Dialogic, the
// peer's arithmetic).
void QelVoxEncode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> out(kSamples / 2);
    qel::CVox v(static_cast<qel::CVox::Dialect>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < kSamples; i += 2) {
            const int hi = v.EncodeSample(static_cast<int16_t>(pcm[i] / 16));
            const int lo = v.EncodeSample(static_cast<int16_t>(pcm[i + 1] / 16));
            out[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void QelVoxDecode(benchmark::State& state) {
    std::vector<uint8_t> bytes(kSamples / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    std::vector<int16_t> out(kSamples);
    qel::CVox v(static_cast<qel::CVox::Dialect>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < kSamples / 2; ++i) {
            out[2 * i] = static_cast<int16_t>(v.DecodeNibble(bytes[i] >> 4) * 16);
            out[2 * i + 1] = static_cast<int16_t>(v.DecodeNibble(bytes[i] & 0xF) * 16);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void SpandspOkiEncode(benchmark::State& state) {
    const auto& pcm = Speech();
    std::vector<uint8_t> out(kSamples);
    oki_adpcm_state_t* s = oki_adpcm_init(nullptr, 32000);
    for (auto _ : state) benchmark::DoNotOptimize(oki_adpcm_encode(s, out.data(), pcm.data(), kSamples));
    state.SetItemsProcessed(state.iterations() * kSamples);
    oki_adpcm_free(s);
}

void SpandspOkiDecode(benchmark::State& state) {
    std::vector<uint8_t> bytes(kSamples / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    std::vector<int16_t> out(kSamples + 16);
    oki_adpcm_state_t* s = oki_adpcm_init(nullptr, 32000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            oki_adpcm_decode(s, out.data(), bytes.data(), static_cast<int>(bytes.size())));
    state.SetItemsProcessed(state.iterations() * kSamples);
    oki_adpcm_free(s);
}

#define WIDTHS(fn)                             \
    BENCHMARK_TEMPLATE(fn, 2)->Name(#fn "/2"); \
    BENCHMARK_TEMPLATE(fn, 3)->Name(#fn "/3"); \
    BENCHMARK_TEMPLATE(fn, 4)->Name(#fn "/4"); \
    BENCHMARK_TEMPLATE(fn, 5)->Name(#fn "/5");

WIDTHS(QelEncode)
WIDTHS(SpandspEncode)
WIDTHS(AvcodecEncode)
WIDTHS(QelDecode)
WIDTHS(SpandspDecode)
WIDTHS(AvcodecDecode)
BENCHMARK(QelVoxEncode)->Arg(0)->Arg(1);
BENCHMARK(SpandspOkiEncode);
BENCHMARK(QelVoxDecode)->Arg(0)->Arg(1);
BENCHMARK(SpandspOkiDecode);

using RatioReporter = qel::bench::CBestRateReporter;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](const std::string& n) {
        auto it = reporter.rates.find(n);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    std::printf("\n%-14s %10s %10s %10s %8s\n", "coder", "ours M/s", "spandsp", "avcodec", "ratio");
    char name[64];
    for (const char* dir : {"Encode", "Decode"}) {
        for (int w = 2; w <= 5; ++w) {
            std::snprintf(name, sizeof name, "Qel%s/%d", dir, w);
            const double ours = rate(name);
            std::snprintf(name, sizeof name, "Spandsp%s/%d", dir, w);
            const double sp = rate(name);
            std::snprintf(name, sizeof name, "Avcodec%s/%d", dir, w);
            const double av = rate(name);
            const double best = std::max(sp, av);
            std::printf("G.72x %s %d   %10.1f %10.1f %10.1f %8.2f\n", dir, w, ours / 1e6, sp / 1e6, av / 1e6,
                        best > 0 ? ours / best : 0.0);
        }
        std::snprintf(name, sizeof name, "SpandspOki%s", dir);
        const double oki = rate(name);
        for (int dialect = 0; dialect <= 1; ++dialect) {
            std::snprintf(name, sizeof name, "QelVox%s/%d", dir, dialect);
            const double ours = rate(name);
            std::printf("VOX %s %-8s %7.1f %10.1f %10s %8.2f\n", dir, dialect ? "standard" : "system",
                        ours / 1e6, oki / 1e6, "-", oki > 0 ? ours / oki : 0.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
