// Layer II encoding through the engine against the Layer II library called
// directly, and MPEG decoding through the engine against the decoder library
// called directly: same settings, same input, same run.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <twolame.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace {

// Measures Layer II encoding and Layer II and III decoding, each through qel::CZanthe2 and through
// TwoLAME or mpg123 directly. Everything starts from the two-tone PCM in Pcm(), which the encoder
// benchmarks read as it is and which Mp2Stream and Mp3Stream turn into the input of the decoder
// benchmarks. The encoders are opened once, outside the timing, and run on across iterations,
// whereas the decoders are started anew for each pass over a stream. Inputs are built once and
// shared, so both sides of a pair work on the same bytes.
constexpr int kRate = 44100;
constexpr int kFrames = 100;  // frames per iteration

// Interleaves 440 Hz on the left with 690 Hz on the right. The peaks of 8000 and 6000 leave the
// casts to 16 bits far from overflow.
std::vector<int16_t> Tone(int frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        pcm[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
        pcm[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 690.0 * i / kRate));
    }
    return pcm;
}

// 1152 samples per channel make one Layer II or MPEG-1 Layer III frame, so the buffer is 100 whole
// frames: 230400 values, or about 2.6 seconds.
const std::vector<int16_t>& Pcm() {
    static const std::vector<int16_t> pcm = Tone(1152 * kFrames);
    return pcm;
}

// The settings take effect in twolame_init_params, so it must come after the setters. The caller
// owns the handle and releases it with twolame_close.
twolame_options* OpenTwolame() {
    twolame_options* o = twolame_init();
    twolame_set_verbosity(o, 0);
    twolame_set_in_samplerate(o, kRate);
    twolame_set_out_samplerate(o, kRate);
    twolame_set_num_channels(o, 2);
    twolame_set_mode(o, TWOLAME_STEREO);
    twolame_set_bitrate(o, 128);
    twolame_set_psymodel(o, 2);
    twolame_set_padding(o, TWOLAME_PAD_ALL);
    twolame_set_error_protection(o, 0);
    twolame_set_emphasis(o, TWOLAME_EMPHASIS_N);
    twolame_set_copyright(o, 0);
    twolame_set_original(o, 0);
    twolame_set_VBR(o, 0);
    twolame_init_params(o);
    return o;
}

void BM_Mp2Encode_Twolame(benchmark::State& state) {
    twolame_options* o = OpenTwolame();
    std::vector<uint8_t> out(2048);
    const std::vector<int16_t>& pcm = Pcm();
    for (auto _ : state) {
        size_t bytes = 0;
        // Each call gets one frame, 2304 values for 1152 samples per channel. At 128 kbit/s a
        // frame is about 418 bytes, so the 2048-byte buffer has ample room and can be overwritten
        // each time.
        for (int f = 0; f < kFrames; ++f)
            bytes += twolame_encode_buffer_interleaved(o, pcm.data() + 2304 * f, 1152, out.data(), 2048);
        benchmark::DoNotOptimize(bytes);
    }
    twolame_close(&o);
    state.SetItemsProcessed(state.iterations() * kFrames * 1152);
}

void BM_Mp2Encode_Engine(benchmark::State& state) {
    qel::CZanthe2 e;
    e.SetFormatArray(kRate, 2);
    e.SetFormatMP2(kRate, 128, 2);
    e.InitEncoder(qel::MP2);
    const std::vector<int16_t>& pcm = Pcm();
    for (auto _ : state) {
        // The whole buffer of 100 frames goes in with one call, and no empty call follows, so the
        // same stream simply continues in the next iteration.
        auto bytes = e.EncodeArray(pcm);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 1152);
}

std::vector<uint8_t> Mp2Stream() {
    twolame_options* o = OpenTwolame();
    std::vector<uint8_t> s, out(2048);
    const std::vector<int16_t>& pcm = Pcm();
    for (int f = 0; f < kFrames; ++f) {
        const int n = twolame_encode_buffer_interleaved(o, pcm.data() + 2304 * f, 1152, out.data(), 2048);
        // Only the n bytes just written are appended, because out is reused for the next frame.
        s.insert(s.end(), out.begin(), out.begin() + n);
    }
    twolame_close(&o);
    return s;
}

std::vector<uint8_t> Mp3Stream() {
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, kRate);
    lame_set_num_channels(gf, 2);
    lame_set_brate(gf, 128);
    lame_set_bWriteVbrTag(gf, 0);
    lame_init_params(gf);
    const std::vector<int16_t>& pcm = Pcm();
    // This is 246784 bytes, while LAME may need 1.25 * 115200 + 7200 = 151200 for encoding
    // everything in one call.
    std::vector<uint8_t> s(pcm.size() + 16384);
    int n =
        lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data()), static_cast<int>(pcm.size() / 2),
                                       s.data(), static_cast<int>(s.size()));
    // The flush writes behind the n bytes already there and is given only the space that remains;
    // the buffer is then cut to the real length.
    n += lame_encode_flush(gf, s.data() + n, static_cast<int>(s.size()) - n);
    lame_close(gf);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The first call encodes both streams, whichever layer is asked for. The decoder benchmarks call
// it before their loop, so this work is not timed. A value other than 2 selects the MP3 stream.
const std::vector<uint8_t>& Stream(int layer) {
    static const std::vector<uint8_t> mp2 = Mp2Stream();
    static const std::vector<uint8_t> mp3 = Mp3Stream();
    return layer == 2 ? mp2 : mp3;
}

constexpr size_t kBlock = 4096;  // what a host hands over per call

// The library's feed interface as a host would use it: a new handle per
// stream, 16-bit output at the stream's format, every frame whole.
void BM_MpegDecode_Mpg123(benchmark::State& state) {
    const std::vector<uint8_t>& s = Stream(static_cast<int>(state.range(0)));
    // Four bytes hold a stereo pair of 16-bit samples. The eight spare frames leave room for what
    // an MP3 encoder adds before and after the input.
    std::vector<uint8_t> pcm(1152 * 4 * (kFrames + 8));
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        // Without gapless trimming the decoder delivers whole frames, including the encoder's
        // delay and padding.
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0.0);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // All output formats are cleared first, so that the next call leaves 44100 Hz with 16-bit
        // samples as the only choice.
        mpg123_format_none(h);
        mpg123_format(h, kRate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(h);
        size_t at = 0;
        for (size_t pos = 0; pos < s.size(); pos += kBlock) {
            mpg123_feed(h, s.data() + pos, std::min(kBlock, s.size() - pos));
            for (;;) {
                off_t num = 0;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                const int r = mpg123_decode_frame(h, &num, &audio, &bytes);
                // A new format is announced by a call of its own, so the loop asks again for the
                // frame. A request for more data, or an error, ends the loop and the next block is
                // fed.
                if (r == MPG123_NEW_FORMAT) continue;
                if (r != MPG123_OK) break;
                // The audio pointer refers to the handle's own buffer, which the next decode call
                // may overwrite.
                std::memcpy(pcm.data() + at, audio, bytes);
                at += bytes;
            }
        }
        benchmark::DoNotOptimize(at);
        mpg123_delete(h);
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 1152);
}

void BM_MpegDecode_Engine(benchmark::State& state) {
    const std::vector<uint8_t>& s = Stream(static_cast<int>(state.range(0)));
    qel::CZanthe2 e;
    e.SetFormatArray(kRate, 2);
    for (auto _ : state) {
        // Starting the decoder inside the loop is the counterpart of the new mpg123 handle per
        // stream.
        e.InitDecoder(state.range(0) == 2 ? qel::MP2 : qel::MP3);
        size_t samples = 0;
        for (size_t pos = 0; pos < s.size(); pos += kBlock)
            samples +=
                e.DecodeArray(std::span<const uint8_t>(s.data() + pos, std::min(kBlock, s.size() - pos)))
                    .size();
        benchmark::DoNotOptimize(samples);
    }
    // The count is the nominal length of the input, 115200 samples per channel, not what the
    // decoder returned.
    state.SetItemsProcessed(state.iterations() * kFrames * 1152);
}

}  // namespace

BENCHMARK(BM_Mp2Encode_Twolame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp2Encode_Engine)->Unit(benchmark::kMillisecond);
// The arguments are the MPEG layers; each benchmark is registered twice, and range(0) returns 2 or
// 3.
BENCHMARK(BM_MpegDecode_Mpg123)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegDecode_Engine)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
