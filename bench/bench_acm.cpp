// The WAV formats on the engine's public path (EncodeArray/DecodeArray of
// 16-bit interleaved PCM) and through the manager's stream calls, against
// libavcodec's encoder and decoder for the same format, and GSM against libgsm
// called directly: the same input in the same run. Every side starts from
// and ends with interleaved 16-bit samples inside the timed loop (a peer that
// wants planar, 32-bit or 8-bit samples converts them there) and keeps what
// it makes in one array. After the runs a table gives each side's speed as a
// ratio to its peer (above 1: faster), and the Microsoft ADPCM encoders'
// SNR. Best of the repetitions: --benchmark_repetitions=7 on one core.
#include <benchmark/benchmark.h>

#include "BestRates.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <gsm.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/acm/acm.h"
#include "platform/wave_format.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

using qel::WAVEFORMATEX;

struct Format {
    const char* name;
    AVCodecID peer;
    uint32_t rate;
    uint16_t channels;
    uint8_t record[180];
};

void Put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

Format Make(const char* name, AVCodecID peer, uint16_t tag, uint16_t channels, uint32_t rate,
            uint16_t blockAlign, uint16_t bits, std::vector<int> extra16 = {}) {
    Format f{name, peer, rate, channels, {}};
    WAVEFORMATEX wf{tag, channels, rate, 0, blockAlign, bits, static_cast<uint16_t>(2 * extra16.size())};
    std::memcpy(f.record, &wf, sizeof wf);
    for (size_t i = 0; i < extra16.size(); ++i) Put16(f.record + 18 + 2 * i, extra16[i]);
    return f;
}

std::vector<Format> Formats() {
    return {
        Make("alaw", AV_CODEC_ID_PCM_ALAW, 6, 1, 8000, 1, 8),
        Make("ulaw", AV_CODEC_ID_PCM_MULAW, 7, 1, 8000, 1, 8),
        Make("pcm8", AV_CODEC_ID_PCM_U8, 1, 2, 44100, 2, 8),
        Make("pcm24", AV_CODEC_ID_PCM_S24LE, 1, 2, 44100, 6, 24),
        Make("msadpcm", AV_CODEC_ID_ADPCM_MS, 2, 2, 44100, 2048, 4,
             {2036, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}),
        Make("imaadpcm", AV_CODEC_ID_ADPCM_IMA_WAV, 0x11, 2, 44100, 2048, 4, {2041}),
        Make("gsm", AV_CODEC_ID_GSM_MS, 49, 1, 8000, 65, 0, {320}),
        Make("truespeech", AV_CODEC_ID_TRUESPEECH, 34, 1, 8000, 32, 1, {1, 240}),
    };
}

const WAVEFORMATEX* Record(const Format& f) {
    return reinterpret_cast<const WAVEFORMATEX*>(f.record);
}
uint16_t BlockAlign(const Format& f) {
    return Record(f)->nBlockAlign;
}

std::vector<int16_t> Signal(const Format& f, double seconds = 2.0) {
    const size_t frames = static_cast<size_t>(f.rate * seconds);
    std::vector<int16_t> s(frames * f.channels);
    uint32_t seed = 1;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / f.rate;
            s[i * f.channels + c] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (300 + 250 * c) * t) +
                                                         4000 * std::sin(2 * M_PI * 1900 * t) +
                                                         static_cast<int>(seed >> 21) - 1024);
        }
    return s;
}

// --- ours, through the manager's stream calls ------------------------------

struct Stream {
    qel::HACMSTREAM h = nullptr;
    Stream(const WAVEFORMATEX* from, const WAVEFORMATEX* to) {
        if (qel::acmStreamOpen(&h, nullptr, from, to, nullptr, 0, 0, qel::ACM_STREAMOPENF_NONREALTIME) != 0)
            h = nullptr;
    }
    ~Stream() {
        if (h) qel::acmStreamClose(h, 0);
    }
    // Converts all of `in`; returns the bytes made.
    size_t Run(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
        uint32_t size = 0;
        qel::acmStreamSize(h, static_cast<uint32_t>(n), &size, qel::ACM_STREAMSIZEF_SOURCE);
        if (out.size() < size) out.resize(size);
        qel::ACMSTREAMHEADER hdr{};
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = const_cast<uint8_t*>(in);
        hdr.cbSrcLength = static_cast<uint32_t>(n);
        hdr.pbDst = out.data();
        hdr.cbDstLength = static_cast<uint32_t>(out.size());
        qel::acmStreamPrepareHeader(h, &hdr, 0);
        qel::acmStreamConvert(h, &hdr, qel::ACM_STREAMCONVERTF_BLOCKALIGN);
        qel::acmStreamUnprepareHeader(h, &hdr, 0);
        return hdr.cbDstLengthUsed;
    }
};

WAVEFORMATEX Pcm16(const Format& f) {
    return WAVEFORMATEX{
        1, f.channels, f.rate, 2u * f.channels * f.rate, static_cast<uint16_t>(2 * f.channels), 16, 0};
}

std::vector<uint8_t> OurEncode(const Format& f, const std::vector<int16_t>& pcm) {
    const WAVEFORMATEX p = Pcm16(f);
    Stream s(&p, Record(f));
    std::vector<uint8_t> out;
    out.resize(s.Run(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, out));
    return out;
}

std::vector<int16_t> OurDecode(const Format& f, const std::vector<uint8_t>& bytes) {
    const WAVEFORMATEX p = Pcm16(f);
    Stream s(Record(f), &p);
    std::vector<uint8_t> out;
    const size_t n = s.Run(bytes.data(), bytes.size(), out);
    std::vector<int16_t> pcm(n / 2);
    std::memcpy(pcm.data(), out.data(), n);
    return pcm;
}

// What the decoders run over: our encoder's stream of the signal.
std::vector<uint8_t> DecoderInput(const Format& f) {
    return OurEncode(f, Signal(f));
}

void OursEncode(benchmark::State& state, Format f) {
    const auto pcm = Signal(f);
    const WAVEFORMATEX p = Pcm16(f);
    Stream s(&p, Record(f));
    if (!s.h) return state.SkipWithError("stream refused");
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Run(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, out));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
    // Seconds of audio per second: the figure for formats no peer encodes.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(pcm.size()) / (f.rate * f.channels),
        benchmark::Counter::kIsRate);
}

// The engine with the format's record, its array at the format's rate and
// channels.
void SelectEngine(qel::CZanthe2& e, const Format& f) {
    e.SetFormatArray(static_cast<int32_t>(f.rate), f.channels);
    const WAVEFORMATEX* wf = Record(f);
    qel::ACMFormat a{};
    a.wFormatTag = static_cast<int16_t>(wf->wFormatTag);
    a.nChannels = static_cast<int16_t>(wf->nChannels);
    a.nSamplesPerSec = static_cast<int32_t>(wf->nSamplesPerSec);
    a.nAvgBytesPerSec = static_cast<int32_t>(wf->nAvgBytesPerSec);
    a.nBlockAlign = static_cast<int16_t>(wf->nBlockAlign);
    a.wBitsPerSample = static_cast<int16_t>(wf->wBitsPerSample);
    a.cbSize = static_cast<int16_t>(wf->cbSize);
    e.SetFormatACM(a);
    const uint16_t extra = wf->cbSize;
    e.SetFormatACM_cbArray(std::span<const uint8_t>(f.record + 18, extra));
}

void EngineEncode(benchmark::State& state, Format f) {
    const auto pcm = Signal(f);
    qel::CZanthe2 e;
    SelectEngine(e, f);
    if (!e.InitEncoder(qel::WAV)) return state.SkipWithError("no encoder");
    for (auto _ : state) {
        std::vector<uint8_t> out = e.EncodeArray(pcm);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}

void EngineDecode(benchmark::State& state, Format f) {
    const auto bytes = DecoderInput(f);
    qel::CZanthe2 e;
    SelectEngine(e, f);
    if (!e.InitDecoder(qel::WAV)) return state.SkipWithError("no decoder");
    size_t samples = 0;
    for (auto _ : state) {
        std::vector<int16_t> out = e.DecodeArray(bytes);
        samples += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void OursDecode(benchmark::State& state, Format f) {
    const auto bytes = DecoderInput(f);
    const WAVEFORMATEX p = Pcm16(f);
    Stream s(Record(f), &p);
    if (!s.h) return state.SkipWithError("stream refused");
    std::vector<uint8_t> out;
    size_t samples = 0;
    for (auto _ : state) samples = s.Run(bytes.data(), bytes.size(), out) / 2;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

// --- libavcodec ------------------------------------------------------------

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

CodecPtr OpenPeer(const Format& f, bool encode) {
    const AVCodec* codec = encode ? avcodec_find_encoder(f.peer) : avcodec_find_decoder(f.peer);
    if (codec == nullptr) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    c->sample_rate = static_cast<int>(f.rate);
    av_channel_layout_default(&c->ch_layout, f.channels);
    c->block_align = BlockAlign(f);
    c->bits_per_coded_sample = Record(f)->wBitsPerSample;
    if (encode) {
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        if (f.peer == AV_CODEC_ID_PCM_S24LE) c->sample_fmt = AV_SAMPLE_FMT_S32;
        av_opt_set_int(c->priv_data, "block_size", BlockAlign(f), 0);
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// Frames of the encoder's size and sample layout, one for each piece of the
// signal; FillFrame puts the samples in.
std::vector<FramePtr> PeerFrames(const Format& f, AVCodecContext* c, const std::vector<int16_t>& pcm) {
    const int per = c->frame_size > 0 ? c->frame_size : 4096;
    const size_t frames = pcm.size() / f.channels;
    std::vector<FramePtr> out;
    for (size_t at = 0; at + static_cast<size_t>(per) <= frames; at += static_cast<size_t>(per)) {
        FramePtr fr(av_frame_alloc());
        fr->nb_samples = per;
        fr->format = c->sample_fmt;
        av_channel_layout_copy(&fr->ch_layout, &c->ch_layout);
        av_frame_get_buffer(fr.get(), 0);
        out.push_back(std::move(fr));
    }
    return out;
}

// Interleaved 16-bit samples from `at` (in frames) into the frame, in the
// encoder's layout: the peer's share of the work, inside the timed loop.
void FillFrame(const Format& f, AVFrame* fr, const std::vector<int16_t>& pcm, size_t at) {
    const int per = fr->nb_samples;
    const auto format = static_cast<AVSampleFormat>(fr->format);
    for (int i = 0; i < per; ++i)
        for (int ch = 0; ch < f.channels; ++ch) {
            const int16_t v = pcm[(at + static_cast<size_t>(i)) * f.channels + static_cast<size_t>(ch)];
            switch (format) {
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<int16_t*>(fr->data[ch])[i] = v;
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t*>(fr->data[0])[i * f.channels + ch] = v * 65536;
                    break;
                case AV_SAMPLE_FMT_U8:
                    fr->data[0][i * f.channels + ch] = static_cast<uint8_t>((v >> 8) + 128);
                    break;
                default:
                    reinterpret_cast<int16_t*>(fr->data[0])[i * f.channels + ch] = v;
                    break;
            }
        }
}

// Encodes the signal frame by frame into one array of bytes.
std::vector<uint8_t> PeerEncodeAll(const Format& f, AVCodecContext* c, const std::vector<FramePtr>& frames,
                                   const std::vector<int16_t>& pcm, AVPacket* pkt) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (const FramePtr& fr : frames) {
        av_frame_make_writable(fr.get());
        FillFrame(f, fr.get(), pcm, at);
        at += static_cast<size_t>(fr->nb_samples);
        avcodec_send_frame(c, fr.get());
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    return out;
}

void PeerEncode(benchmark::State& state, Format f) {
    const auto pcm = Signal(f);
    CodecPtr c = OpenPeer(f, true);
    if (!c) return state.SkipWithError("no libavcodec encoder");
    const auto frames = PeerFrames(f, c.get(), pcm);
    PacketPtr pkt(av_packet_alloc());
    for (auto _ : state) {
        std::vector<uint8_t> out = PeerEncodeAll(f, c.get(), frames, pcm, pkt.get());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size() *
                                                 static_cast<size_t>(frames[0]->nb_samples) * f.channels));
}

std::vector<PacketPtr> PeerPackets(const Format& f, const std::vector<uint8_t>& bytes) {
    const size_t per = BlockAlign(f) >= 32 ? BlockAlign(f) : 8190;  // whole frames of every PCM width
    std::vector<PacketPtr> out;
    for (size_t at = 0; at + per <= bytes.size(); at += per) {
        PacketPtr p(av_packet_alloc());
        av_new_packet(p.get(), static_cast<int>(per));
        std::memcpy(p->data, bytes.data() + at, per);
        out.push_back(std::move(p));
    }
    return out;
}

// Decodes the packets into one array of interleaved 16-bit samples (a
// planar layout interleaved on the way).
std::vector<int16_t> PeerDecodeAll(AVCodecContext* c, const std::vector<PacketPtr>& packets, AVFrame* fr,
                                   size_t expected) {
    std::vector<int16_t> out;
    out.reserve(expected);
    for (const PacketPtr& p : packets) {
        avcodec_send_packet(c, p.get());
        while (avcodec_receive_frame(c, fr) == 0) {
            const int ch = fr->ch_layout.nb_channels;
            const size_t n = static_cast<size_t>(fr->nb_samples) * static_cast<size_t>(ch);
            const size_t at = out.size();
            out.resize(at + n);
            if (fr->format == AV_SAMPLE_FMT_S16P && ch > 1) {
                for (int i = 0; i < fr->nb_samples; ++i)
                    for (int k = 0; k < ch; ++k)
                        out[at + static_cast<size_t>(i * ch + k)] = reinterpret_cast<int16_t*>(fr->data[k])[i];
            } else if (fr->format == AV_SAMPLE_FMT_U8) {
                for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<int16_t>((fr->data[0][i] - 128) * 256);
            } else if (fr->format == AV_SAMPLE_FMT_S32) {
                for (size_t i = 0; i < n; ++i)
                    out[at + i] = static_cast<int16_t>(reinterpret_cast<int32_t*>(fr->data[0])[i] >> 16);
            } else {
                std::memcpy(out.data() + at, fr->data[0], 2 * n);
            }
            av_frame_unref(fr);
        }
    }
    return out;
}

void PeerDecode(benchmark::State& state, Format f) {
    const auto bytes = DecoderInput(f);
    CodecPtr c = OpenPeer(f, false);
    if (!c) return state.SkipWithError("no libavcodec decoder");
    const auto packets = PeerPackets(f, bytes);
    FramePtr fr(av_frame_alloc());
    size_t samples = 0;
    for (auto _ : state) {
        std::vector<int16_t> out = PeerDecodeAll(c.get(), packets, fr.get(), 2 * bytes.size() * 4);
        samples += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// --- libgsm called directly ------------------------------------------------

void LibgsmEncode(benchmark::State& state, Format f) {
    const auto pcm = Signal(f);
    gsm g = gsm_create();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    for (auto _ : state) {
        std::vector<uint8_t> out(pcm.size() / 320 * 65);
        std::vector<gsm_signal> in(pcm.begin(), pcm.end());  // libgsm reads through a non-const pointer
        for (size_t b = 0; b < pcm.size() / 320; ++b) {
            gsm_encode(g, in.data() + 320 * b, out.data() + 65 * b);
            gsm_encode(g, in.data() + 320 * b + 160, out.data() + 65 * b + 32);
        }
        benchmark::DoNotOptimize(out.data());
    }
    gsm_destroy(g);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (pcm.size() / 320 * 320)));
}

void LibgsmDecode(benchmark::State& state, Format f) {
    auto bytes = OurEncode(f, Signal(f));
    gsm g = gsm_create();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    const size_t total = bytes.size() / 65 * 320;
    for (auto _ : state) {
        std::vector<gsm_signal> out(total);
        for (size_t b = 0; b < bytes.size() / 65; ++b) {
            gsm_decode(g, bytes.data() + 65 * b, out.data() + 320 * b);
            gsm_decode(g, bytes.data() + 65 * b + 33, out.data() + 320 * b + 160);
        }
        benchmark::DoNotOptimize(out.data());
    }
    gsm_destroy(g);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total));
}

// --- ratios ----------------------------------------------------------------

class RatioReporter : public qel::bench::CBestRateReporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %12s %12s %12s %8s %8s\n", "format", "engine M/s", "manager M/s", "peer M/s",
                    "engine/", "manager/");
        for (const auto& [name, rate] : rates) {
            const auto slash = name.rfind("/engine");
            if (slash == std::string::npos) continue;
            const std::string base = name.substr(0, slash);
            const auto manager = rates.find(base + "/manager");
            const double m = manager == rates.end() ? 0 : manager->second;
            bool any = false;
            for (const char* peer : {"/libavcodec", "/libgsm"}) {
                auto it = rates.find(base + peer);
                if (it == rates.end() || it->second <= 0) continue;
                any = true;
                std::printf("%-20s %12.1f %12.1f %12.1f %8.2f %8.2f  (vs %s)\n", base.c_str(), rate / 1e6, m / 1e6,
                            it->second / 1e6, rate / it->second, m / it->second, peer + 1);
            }
            if (!any) std::printf("%-20s %12.1f %12.1f %12s\n", base.c_str(), rate / 1e6, m / 1e6, "-");
        }
    }
};

double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double s = 0, n = 0;
    const size_t len = std::min(ref.size(), got.size());
    for (size_t i = 0; i < len; ++i) {
        const double d = static_cast<double>(ref[i]) - got[i];
        s += static_cast<double>(ref[i]) * ref[i];
        n += d * d;
    }
    return n == 0 ? INFINITY : 10 * std::log10(s / n);
}

void ReportAdpcmSnr() {
    for (const Format& f : Formats()) {
        if (f.peer != AV_CODEC_ID_ADPCM_MS && f.peer != AV_CODEC_ID_ADPCM_IMA_WAV) continue;
        const auto pcm = Signal(f);
        const double ours = Snr(pcm, OurDecode(f, OurEncode(f, pcm)));
        double peer = NAN;
        CodecPtr enc = OpenPeer(f, true), dec = OpenPeer(f, false);
        if (enc && dec) {
            PacketPtr pkt(av_packet_alloc());
            const std::vector<uint8_t> bytes = PeerEncodeAll(f, enc.get(), PeerFrames(f, enc.get(), pcm), pcm, pkt.get());
            FramePtr fr(av_frame_alloc());
            Format asEncoded = f;
            Put16(asEncoded.record + 12, enc->block_align);
            peer = Snr(pcm, PeerDecodeAll(dec.get(), PeerPackets(asEncoded, bytes), fr.get(), pcm.size()));
        }
        std::printf("%s encoder SNR: ours %.2f dB, libavcodec %.2f dB\n", f.name, ours, peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Format& f : Formats()) {
        const std::string n = f.name;
        benchmark::RegisterBenchmark(("encode/" + n + "/engine").c_str(), EngineEncode, f);
        benchmark::RegisterBenchmark(("encode/" + n + "/manager").c_str(), OursEncode, f);
        // libavcodec has no TrueSpeech encoder: ours stands alone.
        if (avcodec_find_encoder(f.peer) != nullptr)
            benchmark::RegisterBenchmark(("encode/" + n + "/libavcodec").c_str(), PeerEncode, f);
        benchmark::RegisterBenchmark(("decode/" + n + "/engine").c_str(), EngineDecode, f);
        benchmark::RegisterBenchmark(("decode/" + n + "/manager").c_str(), OursDecode, f);
        benchmark::RegisterBenchmark(("decode/" + n + "/libavcodec").c_str(), PeerDecode, f);
        if (f.peer == AV_CODEC_ID_GSM_MS) {
            benchmark::RegisterBenchmark(("encode/" + n + "/libgsm").c_str(), LibgsmEncode, f);
            benchmark::RegisterBenchmark(("decode/" + n + "/libgsm").c_str(), LibgsmDecode, f);
        }
    }
    benchmark::Initialize(&argc, argv);
    ReportAdpcmSnr();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
