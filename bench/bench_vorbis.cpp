// Ogg Vorbis through the engine against the same libvorbis work done by hand
// (same settings, same input, same chunking), in the same run: the difference
// is what the engine, the pipelines and the adapter cost on top.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace {

// Compares encoding and decoding of ten seconds of stereo Ogg Vorbis through qel::CZanthe2 with
// the same steps written against libogg and libvorbis. Music supplies the PCM for both encoders,
// and Stream holds one directly encoded result that both decoders read. Each iteration runs a
// complete conversion, from setting up the codec to ending the stream, and collects the output in
// a vector. The byte and frame counters show whether the two sides produced equally long results,
// without which their times could not be compared.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 10 * kRate;
// A tenth of a second, so the input takes 100 calls of 8820 values.
constexpr size_t kBlockFrames = 4410;   // what a host hands in per EncodeArray
constexpr size_t kDecodeBlock = 16384;  // bytes per DecodeArray

const std::vector<int16_t>& Music() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(static_cast<size_t>(kFrames) * kChannels);
        // A fixed seed repeats the same noise in each run. It is drawn separately for each
        // channel, so left and right are not copies of each other.
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 600.0);
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < kChannels; ++c) {
                const double t = double(i) / kRate;
                // The first tone is 220 Hz on the left and 440 Hz on the right. The 1375 Hz tone
                // swells and fades, passing through silence at each whole second, so the encoder
                // does not see a constant signal.
                const double s = 5000 * std::sin(2 * M_PI * 220 * (c + 1) * t) +
                                 3000 * std::sin(2 * M_PI * 1375 * t) * std::sin(2 * M_PI * 0.5 * t) + noise(rng);
                // Normally distributed noise has no upper limit, so the sum is clamped before the
                // cast.
                v[static_cast<size_t>(i) * kChannels + c] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
            }
        return v;
    }();
    return pcm;
}

std::vector<uint8_t> EngineEncode(const std::vector<int16_t>& pcm) {
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRate, kChannels);
    engine.SetFormatOggVorbis(kRate, kChannels, 128, 0, 0, -1);
    engine.InitEncoder(qel::OGG);
    std::vector<uint8_t> out;
    const size_t block = kBlockFrames * kChannels;
    for (size_t pos = 0; pos < pcm.size(); pos += block) {
        const auto b = engine.EncodeArray(std::span<const int16_t>(pcm.data() + pos, std::min(block, pcm.size() - pos)));
        out.insert(out.end(), b.begin(), b.end());
    }
    // The empty span ends the stream; its result has to be appended too, or the end of the Ogg
    // stream would be missing.
    const auto b = engine.EncodeArray(std::span<const int16_t>());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A page is stored as its header followed directly by its body. The data belongs to libogg and is
// copied before the next call on the stream can replace it.
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// The same stream made with the libraries alone, fed in the same blocks.
std::vector<uint8_t> DirectEncode(const std::vector<int16_t>& pcm) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op;
    vorbis_info_init(&vi);
    vorbis_encode_init(&vi, kChannels, kRate, 0, 128000, 0);
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "Qel");
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_init(&os, 55555);
    ogg_packet h[3];
    vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    // The three Vorbis headers must come first and in this order. The flush below closes their
    // pages even if they are not full, because audio has to begin on a new page.
    for (auto& p : h) ogg_stream_packetin(&os, &p);
    std::vector<uint8_t> out;
    while (ogg_stream_flush(&os, &og)) AppendPage(out, og);
    // Moves everything that is ready through the encoder: block, analysis, bitrate management,
    // packet, page. Each stage can yield none or several results, hence the nested loops. Pages
    // come out only once libogg has gathered enough data or has the last packet.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            // No packet is requested here, since the bitrate manager hands packets out in the loop
            // below.
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) AppendPage(out, og);
            }
        }
    };
    // Chunks of 1024 frames, as the adapter hands them in whatever the
    // host's blocks.
    const size_t frames = pcm.size() / kChannels;
    for (size_t at = 0; at < frames; at += 1024) {
        // 441000 frames make 430 chunks of 1024 and a last one of 680. The buffer is requested at
        // full size, and vorbis_analysis_wrote reports how much of it was filled.
        const int n = static_cast<int>(std::min<size_t>(1024, frames - at));
        float** buf = vorbis_analysis_buffer(&vd, 1024);
        for (int i = 0; i < n; ++i) {
            // Maps 16-bit samples to floats, from -32768 to -1.0 and 32767 to just under 1.0, in
            // one separate array per channel.
            buf[0][i] = static_cast<float>(pcm[(at + i) * 2]) * (1.0f / 32768.0f);
            buf[1][i] = static_cast<float>(pcm[(at + i) * 2 + 1]) * (1.0f / 32768.0f);
        }
        vorbis_analysis_wrote(&vd, n);
        drain();
    }
    // Zero frames tell libvorbis that the input is over. Only then does it release the remaining
    // blocks and mark the last packet, so drain has to run once more.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    // The parts are cleared in reverse order of dependence: the block uses the DSP state, which in
    // turn uses vi, so vi goes last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<int16_t> EngineDecode(const std::vector<uint8_t>& stream) {
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRate, kChannels);
    engine.InitDecoder(qel::OGG);
    // Both sides collect the whole PCM into one vector reserved up front, so
    // that neither pays for growing it.
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(kFrames) * kChannels);
    size_t pos = 0;
    while (pos < stream.size()) {
        size_t len = std::min(kDecodeBlock, stream.size() - pos);
        // For a stream of 32769 bytes the second block would leave one byte over, so it grows from
        // 16384 to 16385 and finishes the stream.
        if (stream.size() - pos - len == 1) ++len;  // one byte alone would be the end call
        const auto b = engine.DecodeArray(std::span<const uint8_t>(stream.data() + pos, len));
        out.insert(out.end(), b.begin(), b.end());
        pos += len;
    }
    const auto b = engine.DecodeArray(std::span<const uint8_t>());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The same scaling as the adapter's, written the same way, so that the two
// sides differ only in what wraps the libraries.
inline int16_t ToSample(float value) {
    double v = static_cast<double>(value) * 32767.0;
    // Only NaN differs from itself. It must be caught before the limits, since it would fail the
    // next comparison and come out as 32767.
    v = v == v ? v : 0.0;
    v = v < 32767.0 ? v : 32767.0;
    v = v > -32768.0 ? v : -32768.0;
    // The cast cuts off the fraction: 0.5 gives 16383.5 and then 16383, while -1.5 has already
    // been limited to -32768.
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// The libraries alone: sync, stream and synthesis in 4096-byte pieces, the
// same scaling into 16-bit samples.
std::vector<int16_t> DirectDecode(const std::vector<uint8_t>& stream) {
    ogg_sync_state oy;
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_sync_init(&oy);
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(kFrames) * kChannels);
    int headers = 0;
    bool streamSet = false, synthesis = false, ended = false;
    for (size_t pos = 0; pos < stream.size() && !ended; pos += 4096) {
        const size_t n = std::min<size_t>(4096, stream.size() - pos);
        char* buf = ogg_sync_buffer(&oy, static_cast<long>(n));
        std::memcpy(buf, stream.data() + pos, n);
        ogg_sync_wrote(&oy, static_cast<long>(n));
        // A piece may complete several pages or none. Incomplete data stays in the sync state
        // until the next piece is added.
        while (!ended && ogg_sync_pageout(&oy, &og) == 1) {
            if (!streamSet) {
                // The stream state needs the serial number, which is known only once the first
                // page has arrived.
                ogg_stream_init(&os, ogg_page_serialno(&og));
                streamSet = true;
            }
            if (ogg_stream_pagein(&os, &og) < 0) continue;
            while (ogg_stream_packetout(&os, &op) == 1) {
                // The first three packets are headers and carry no audio. The decoder can be set
                // up only after the third, as it needs the codebooks from it.
                if (headers < 3) {
                    vorbis_synthesis_headerin(&vi, &vc, &op);
                    if (++headers == 3) {
                        vorbis_synthesis_init(&vd, &vi);
                        vorbis_block_init(&vd, &vb);
                        synthesis = true;
                    }
                    continue;
                }
                // A packet that cannot be decoded is not passed on, and decoding continues with
                // the next one.
                if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
                float** pcm;
                int frames;
                while ((frames = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
                    const size_t at = out.size();
                    out.resize(at + static_cast<size_t>(frames) * 2);
                    for (int j = 0; j < frames; ++j) {
                        out[at + 2 * j] = ToSample(pcm[0][j]);
                        out[at + 2 * j + 1] = ToSample(pcm[1][j]);
                    }
                    // Tells libvorbis that these frames were taken. Without it
                    // vorbis_synthesis_pcmout would offer them again and the loop would not end.
                    vorbis_synthesis_read(&vd, frames);
                }
            }
            // Checked after the packets of the page are used up, so the audio on the last page is
            // still decoded before both outer loops stop.
            ended = ogg_page_eos(&og) != 0;
        }
    }
    // The flags record what was initialised. A stream that breaks off within its headers never set
    // up vb and vd, so they must not be cleared.
    if (synthesis) {
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    if (streamSet) ogg_stream_clear(&os);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ogg_sync_clear(&oy);
    return out;
}

void BM_EncodeEngine(benchmark::State& state) {
    const auto& pcm = Music();
    size_t bytes = 0;
    for (auto _ : state) {
        const auto out = EngineEncode(pcm);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_EncodeLibvorbis(benchmark::State& state) {
    const auto& pcm = Music();
    size_t bytes = 0;
    for (auto _ : state) {
        const auto out = DirectEncode(pcm);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// Made by the libraries alone, so the decoding input does not depend on the engine's encoder.
const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> s = DirectEncode(Music());
    return s;
}

void BM_DecodeEngine(benchmark::State& state) {
    size_t frames = 0;
    for (auto _ : state) {
        const auto out = EngineDecode(Stream());
        // Two interleaved values make one frame.
        frames = out.size() / 2;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    // Items are frames of the original input, so the rates of encoding and decoding can be set
    // side by side.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_DecodeLibvorbis(benchmark::State& state) {
    size_t frames = 0;
    for (auto _ : state) {
        const auto out = DirectDecode(Stream());
        frames = out.size() / 2;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_EncodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibvorbis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibvorbis)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
