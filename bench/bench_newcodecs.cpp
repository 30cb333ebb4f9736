// G.722, G.729, FLAC and Ogg Opus through the engine against the same work
// done with their libraries by hand (same settings, same input, the same
// blocks handed in), in the same run: the difference is what the engine,
// the pipelines and the adapters cost on top.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

#if defined(QEL_HAVE_G722)
extern "C" {
#include <spandsp.h>
}
#endif
#if defined(QEL_HAVE_G729)
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#endif
#if defined(QEL_HAVE_FLAC)
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#endif
#if defined(QEL_HAVE_OPUS)
#include <opusenc.h>
#include <opusfile.h>
#endif

namespace {

// Times encoding and decoding of a generated signal in pairs, one pass through qel::CZanthe2 and
// one through direct calls to the codec library. For each codec a function-local static holds the
// PCM and another holds the stream that EngineEncode made from it; both decoders of a pair read
// that same stream. Run times a callable that does one complete pass, from creating the codec
// state to returning the output, and reports frames as items, so the two rates of a pair compare
// directly. Each codec's block is compiled only when its QEL_HAVE macro is defined.
constexpr size_t kBlockFrames = 4096;   // what a host hands in per EncodeArray
// The direct G.722 decoder cuts its stream by this size too, so both sides of that pair see the
// same block boundaries.
constexpr size_t kDecodeBlock = 16384;  // bytes per DecodeArray

// Returns interleaved samples, seconds * rate frames long. The generator has a fixed seed, so
// repeated runs of one build measure identical input.
std::vector<int16_t> Signal(int32_t rate, int32_t channels, int32_t seconds) {
    // Widened before the multiplication so the product is formed in size_t; 44100 Hz for 20 s
    // gives 882000 frames.
    const size_t frames = static_cast<size_t>(rate) * seconds;
    std::vector<int16_t> v(frames * channels);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            // The base tone is 220 Hz in channel 0 and 440 Hz in channel 1, so a stereo coder does
            // not get two equal channels. The 1375 Hz tone swells and fades under a 0.5 Hz sine,
            // and the noise is drawn afresh for each sample.
            const double s = 5000 * std::sin(2 * M_PI * 220 * (c + 1) * t) +
                             3000 * std::sin(2 * M_PI * 1375 * t) * std::sin(2 * M_PI * 0.5 * t) + noise(rng);
            // The clamp keeps the cast defined, since converting a double outside the int16_t
            // range is undefined. The tones alone peak at 8000 at most, so it rarely has work to
            // do.
            v[i * channels + c] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
        }
    return v;
}

// Runs one full encode with a fresh engine, so construction and initialisation are part of what a
// caller times. The pcm must be interleaved with the given channel count; setup applies the
// codec's own settings to the engine.
template <class Setup>
std::vector<uint8_t> EngineEncode(int32_t type, Setup setup, const std::vector<int16_t>& pcm, int32_t rate,
                                  int32_t channels) {
    qel::CZanthe2 engine;
    // The array format and the codec settings are both in place before InitEncoder is called; keep
    // this order when adding a codec.
    engine.SetFormatArray(rate, channels);
    setup(engine);
    engine.InitEncoder(type);
    std::vector<uint8_t> out;
    // Counted in samples, not frames: stereo input advances 8192 values per call, so a block
    // boundary cannot split a frame.
    const size_t block = kBlockFrames * channels;
    for (size_t pos = 0; pos < pcm.size(); pos += block) {
        const auto b =
            engine.EncodeArray(std::span<const int16_t>(pcm.data() + pos, std::min(block, pcm.size() - pos)));
        // The bytes are copied out before the next call, so this code does not depend on how long
        // the returned range stays valid.
        out.insert(out.end(), b.begin(), b.end());
    }
    // The empty span marks the end of input, and whatever the engine returns for it is appended as
    // the tail of the stream. With empty pcm this is the only EncodeArray call made.
    const auto b = engine.EncodeArray(std::span<const int16_t>());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Mirror of EngineEncode: a fresh engine, settings before InitDecoder, then the stream in pieces
// of at most kDecodeBlock bytes. The cuts ignore packet and frame boundaries of the codec.
template <class Setup>
std::vector<int16_t> EngineDecode(int32_t type, Setup setup, const std::vector<uint8_t>& s, int32_t rate,
                                  int32_t channels) {
    qel::CZanthe2 engine;
    engine.SetFormatArray(rate, channels);
    setup(engine);
    engine.InitDecoder(type);
    std::vector<int16_t> out;
    for (size_t pos = 0; pos < s.size(); pos += kDecodeBlock) {
        const auto b = engine.DecodeArray(
            std::span<const uint8_t>(s.data() + pos, std::min(kDecodeBlock, s.size() - pos)));
        out.insert(out.end(), b.begin(), b.end());
    }
    // As in encoding, an empty span ends the input and its result still belongs to the output.
    const auto b = engine.DecodeArray(std::span<const uint8_t>());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The frames argument is the length of one pass in sample frames. Callers compute it from the PCM
// accessor, so the signal is generated before the timed loop starts.
template <class F>
void Run(benchmark::State& state, size_t frames, F f) {
    // DoNotOptimize stops the compiler from dropping a result nobody reads. The returned vector is
    // created and destroyed inside the loop, so its allocation counts on both sides.
    for (auto _ : state) benchmark::DoNotOptimize(f());
    // Multiplying by the iteration count turns the items rate into sample frames per second,
    // independent of the number of iterations chosen.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

#if defined(QEL_HAVE_G722)
const std::vector<int16_t>& G722Pcm() {
    static const auto pcm = Signal(16000, 1, 30);
    return pcm;
}
// Built once, on first use, from the engine's encoder and then shared by both G.722 decode
// benchmarks.
const std::vector<uint8_t>& G722Stream() {
    static const auto s = EngineEncode(
        qel::G722, [](qel::CZanthe2& e) { e.SetFormatG722(64); }, G722Pcm(), 16000, 1);
    return s;
}
void BM_G722EncodeEngine(benchmark::State& state) {
    Run(state, G722Pcm().size(), [] {
        return EngineEncode(
            qel::G722, [](qel::CZanthe2& e) { e.SetFormatG722(64); }, G722Pcm(), 16000, 1);
    });
}
void BM_G722EncodeSpandsp(benchmark::State& state) {
    Run(state, G722Pcm().size(), [] {
        const auto& pcm = G722Pcm();
        // A null state makes spandsp allocate one, which g722_encode_free releases below. The rate
        // is in bit/s, where SetFormatG722 is given 64, and options 0 selects 16 kHz audio with
        // unpacked codes.
        g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
        std::vector<uint8_t> out;
        for (size_t pos = 0; pos < pcm.size(); pos += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, pcm.size() - pos);
            const size_t at = out.size();
            // At 64 kbit/s one byte codes two samples. The 480000 samples split into 117 blocks of
            // 4096 and one of 768, which give 2048 and 384 bytes; the block lengths are even, so
            // no sample is left over.
            out.resize(at + n / 2);
            g722_encode(s, out.data() + at, pcm.data() + pos, static_cast<int>(n));
        }
        g722_encode_free(s);
        return out;
    });
}
void BM_G722DecodeEngine(benchmark::State& state) {
    Run(state, G722Pcm().size(), [] {
        return EngineDecode(
            qel::G722, [](qel::CZanthe2& e) { e.SetFormatG722(64); }, G722Stream(), 16000, 1);
    });
}
void BM_G722DecodeSpandsp(benchmark::State& state) {
    Run(state, G722Pcm().size(), [] {
        const auto& in = G722Stream();
        g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
        std::vector<int16_t> out;
        for (size_t pos = 0; pos < in.size(); pos += kDecodeBlock) {
            const size_t n = std::min(kDecodeBlock, in.size() - pos);
            const size_t at = out.size();
            // Each code byte expands to two samples, so the room is made before the decoder writes
            // into it.
            out.resize(at + 2 * n);
            g722_decode(s, out.data() + at, in.data() + pos, static_cast<int>(n));
        }
        g722_decode_free(s);
        return out;
    });
}
// The macro registers the function during static initialisation, before main runs; a benchmark
// without such a line is compiled but not run.
BENCHMARK(BM_G722EncodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G722EncodeSpandsp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G722DecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G722DecodeSpandsp)->Unit(benchmark::kMillisecond);
#endif

#if defined(QEL_HAVE_G729)
const std::vector<int16_t>& G729Pcm() {
    static const auto pcm = Signal(8000, 1, 30);
    return pcm;
}
const std::vector<uint8_t>& G729Stream() {
    static const auto s = EngineEncode(
        qel::G729, [](qel::CZanthe2& e) { e.SetFormatG729(); }, G729Pcm(), 8000, 1);
    return s;
}
void BM_G729EncodeEngine(benchmark::State& state) {
    Run(state, G729Pcm().size(), [] {
        return EngineEncode(
            qel::G729, [](qel::CZanthe2& e) { e.SetFormatG729(); }, G729Pcm(), 8000, 1);
    });
}
void BM_G729EncodeBcg729(benchmark::State& state) {
    Run(state, G729Pcm().size(), [] {
        const auto& pcm = G729Pcm();
        // The argument 0 turns voice activity detection off, so each frame is coded as full
        // speech.
        bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
        std::vector<uint8_t> out;
        // G.729 works on 80 samples, 10 ms at 8 kHz. A block of 4096 samples would be 51.2 frames,
        // so this side steps by codec frames instead of kBlockFrames. The 240000 samples make
        // exactly 3000 frames, leaving no partial one for the loop condition to drop.
        for (size_t pos = 0; pos + 80 <= pcm.size(); pos += 80) {
            uint8_t bits[10];
            uint8_t n = 0;
            bcg729Encoder(enc, pcm.data() + pos, bits, &n);
            // The encoder reports through n how many bytes it wrote, and just those are kept.
            out.insert(out.end(), bits, bits + n);
        }
        closeBcg729EncoderChannel(enc);
        return out;
    });
}
void BM_G729DecodeEngine(benchmark::State& state) {
    Run(state, G729Pcm().size(), [] {
        return EngineDecode(
            qel::G729, [](qel::CZanthe2& e) { e.SetFormatG729(); }, G729Stream(), 8000, 1);
    });
}
void BM_G729DecodeBcg729(benchmark::State& state) {
    Run(state, G729Pcm().size(), [] {
        const auto& in = G729Stream();
        bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
        // Dividing first counts whole 10-byte frames: 30000 bytes give 3000 frames and 240000
        // samples. The three zero flags in the decoder call mean no erased frame, no SID frame and
        // no RFC 3389 payload.
        std::vector<int16_t> out(in.size() / 10 * 80);
        for (size_t f = 0; f < in.size() / 10; ++f)
            bcg729Decoder(dec, in.data() + 10 * f, 10, 0, 0, 0, out.data() + 80 * f);
        closeBcg729DecoderChannel(dec);
        return out;
    });
}
BENCHMARK(BM_G729EncodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G729EncodeBcg729)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G729DecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G729DecodeBcg729)->Unit(benchmark::kMillisecond);
#endif

#if defined(QEL_HAVE_FLAC)
const std::vector<int16_t>& FlacPcm() {
    static const auto pcm = Signal(44100, 2, 20);
    return pcm;
}
const std::vector<uint8_t>& FlacStream() {
    static const auto s = EngineEncode(
        qel::FLAC, [](qel::CZanthe2& e) { e.SetFormatFLAC(44100, 2, 5); }, FlacPcm(), 44100, 2);
    return s;
}
void BM_FlacEncodeEngine(benchmark::State& state) {
    // Halved because the vector counts both channels; 1764000 values are 882000 frames.
    Run(state, FlacPcm().size() / 2, [] {
        return EngineEncode(
            qel::FLAC, [](qel::CZanthe2& e) { e.SetFormatFLAC(44100, 2, 5); }, FlacPcm(), 44100, 2);
    });
}
// Receives encoded bytes from libFLAC; c is the output vector passed as client data at init. The
// bytes are copied at once because the buffer belongs to the encoder.
FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t,
                                         uint32_t, void* c) {
    auto* out = static_cast<std::vector<uint8_t>*>(c);
    out->insert(out->end(), b, b + n);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
void BM_FlacEncodeLibflac(benchmark::State& state) {
    Run(state, FlacPcm().size() / 2, [] {
        const auto& pcm = FlacPcm();
        std::vector<uint8_t> out;
        FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
        // libFLAC accepts these settings only before init, and they match the SetFormatFLAC call
        // of the engine side.
        FLAC__stream_encoder_set_channels(e, 2);
        FLAC__stream_encoder_set_bits_per_sample(e, 16);
        FLAC__stream_encoder_set_sample_rate(e, 44100);
        FLAC__stream_encoder_set_compression_level(e, 5);
        FLAC__stream_encoder_init_stream(e, FlacWrite, nullptr, nullptr, nullptr, &out);
        // libFLAC takes 32-bit samples, so each block is widened into one reused buffer.
        std::vector<FLAC__int32> wide(kBlockFrames * 2);
        for (size_t pos = 0; pos < pcm.size(); pos += kBlockFrames * 2) {
            const size_t n = std::min(kBlockFrames * 2, pcm.size() - pos);
            for (size_t i = 0; i < n; ++i) wide[i] = pcm[pos + i];
            FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<uint32_t>(n / 2));
        }
        // Finish encodes the samples still held by the encoder and calls FlacWrite again, so it
        // has to precede the return of out.
        FLAC__stream_encoder_finish(e);
        FLAC__stream_encoder_delete(e);
        return out;
    });
}
void BM_FlacDecodeEngine(benchmark::State& state) {
    Run(state, FlacPcm().size() / 2, [] {
        return EngineDecode(
            qel::FLAC, [](qel::CZanthe2&) {}, FlacStream(), 44100, 2);
    });
}
// Client data of the decoder callbacks. The input is borrowed and must outlive the decoder; pos
// never passes in->size(), which keeps the subtraction in the read callback from wrapping.
struct FlacReadState {
    const std::vector<uint8_t>* in;
    size_t pos = 0;
    std::vector<int16_t> out;
};
void BM_FlacDecodeLibflac(benchmark::State& state) {
    Run(state, FlacPcm().size() / 2, [] {
        FlacReadState st{&FlacStream()};
        FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
        // Checking is off by default in libFLAC and must be chosen before init; it adds hashing of
        // the decoded samples to the timed work.
        FLAC__stream_decoder_set_md5_checking(d, true);
        // The read, write and error callbacks are required. Seek, tell, length and end-of-file are
        // null because the stream is read once from front to back.
        FLAC__stream_decoder_init_stream(
            d,
            [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* c) {
                auto& s = *static_cast<FlacReadState*>(c);
                // On entry n holds the room in b, on return the bytes supplied. When nothing is
                // left k is 0 and the callback reports the end of the stream.
                const size_t k = std::min(*n, s.in->size() - s.pos);
                std::memcpy(b, s.in->data() + s.pos, k);
                s.pos += k;
                *n = k;
                return k ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                         : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            },
            nullptr, nullptr, nullptr, nullptr,
            [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const buf[], void* c) {
                auto& out = static_cast<FlacReadState*>(c)->out;
                const size_t at = out.size();
                // libFLAC delivers one array per channel, and the loop interleaves two of them, so
                // this callback needs a stereo stream.
                out.resize(at + 2 * f->header.blocksize);
                for (uint32_t i = 0; i < f->header.blocksize; ++i) {
                    out[at + 2 * i] = static_cast<int16_t>(buf[0][i]);
                    out[at + 2 * i + 1] = static_cast<int16_t>(buf[1][i]);
                }
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            },
            nullptr, [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &st);
        FLAC__stream_decoder_process_until_end_of_stream(d);
        FLAC__stream_decoder_finish(d);
        FLAC__stream_decoder_delete(d);
        return st.out;
    });
}
BENCHMARK(BM_FlacEncodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacEncodeLibflac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacDecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacDecodeLibflac)->Unit(benchmark::kMillisecond);
#endif

#if defined(QEL_HAVE_OPUS)
const std::vector<int16_t>& OpusPcm() {
    static const auto pcm = Signal(48000, 2, 10);
    return pcm;
}
const std::vector<uint8_t>& OpusStream() {
    static const auto s = EngineEncode(
        qel::OPUS, [](qel::CZanthe2& e) { e.SetFormatOpus(48000, 2, 96); }, OpusPcm(), 48000, 2);
    return s;
}
void BM_OpusEncodeEngine(benchmark::State& state) {
    Run(state, OpusPcm().size() / 2, [] {
        return EngineEncode(
            qel::OPUS, [](qel::CZanthe2& e) { e.SetFormatOpus(48000, 2, 96); }, OpusPcm(), 48000, 2);
    });
}
void BM_OpusEncodeLibopusenc(benchmark::State& state) {
    Run(state, OpusPcm().size() / 2, [] {
        const auto& pcm = OpusPcm();
        std::vector<uint8_t> out;
        // Both callbacks return 0 for success; the close callback has nothing to release because
        // the output is a vector in the caller.
        OpusEncCallbacks cb{[](void* u, const unsigned char* p, opus_int32 n) {
                                auto* o = static_cast<std::vector<uint8_t>*>(u);
                                o->insert(o->end(), p, p + n);
                                return 0;
                            },
                            [](void*) { return 0; }};
        OggOpusComments* comments = ope_comments_create();
        int err = 0;
        OggOpusEnc* e = ope_encoder_create_callbacks(&cb, &out, comments, 48000, 2, 0, &err);
        // Given in bit/s, equal to the 96 passed to SetFormatOpus.
        ope_encoder_ctl(e, OPUS_SET_BITRATE(96000));
        ope_encoder_ctl(e, OPUS_SET_LSB_DEPTH(16));
        for (size_t pos = 0; pos < pcm.size(); pos += kBlockFrames * 2)
            ope_encoder_write(e, pcm.data() + pos,
                              static_cast<int>(std::min(kBlockFrames * 2, pcm.size() - pos) / 2));
        // Drain writes out the audio still buffered and ends the stream; destroying the encoder
        // first would lose that tail.
        ope_encoder_drain(e);
        ope_encoder_destroy(e);
        ope_comments_destroy(comments);
        return out;
    });
}
void BM_OpusDecodeEngine(benchmark::State& state) {
    Run(state, OpusPcm().size() / 2, [] {
        return EngineDecode(
            qel::OPUS, [](qel::CZanthe2&) {}, OpusStream(), 48000, 2);
    });
}
void BM_OpusDecodeOpusfile(benchmark::State& state) {
    Run(state, OpusPcm().size() / 2, [] {
        const auto& in = OpusStream();
        int err = 0;
        // The stream is read in place, so it must stay alive until op_free; the static in
        // OpusStream ensures that.
        OggOpusFile* f = op_open_memory(in.data(), in.size(), &err);
        std::vector<int16_t> out;
        // Room for 120 ms of stereo at 48 kHz, the longest Opus packet: 5760 frames of two values.
        std::vector<opus_int16> buf(5760 * 2);
        // op_read returns frames per channel, hence 2 * n values to copy. Zero at the end or a
        // negative error code ends the loop.
        for (int n; (n = op_read(f, buf.data(), static_cast<int>(buf.size()), nullptr)) > 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
        op_free(f);
        return out;
    });
}
BENCHMARK(BM_OpusEncodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusEncodeLibopusenc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusDecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusDecodeOpusfile)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Defines main, so it stands outside the unnamed namespace. With no codec macro defined the
// program still builds, with no benchmarks registered.
BENCHMARK_MAIN();
