// The C interface's data calls on 160-sample blocks (20 ms at 8000 Hz), the
// path the Python package takes, against the C++ engine's own EncodeArray /
// DecodeArray on the same blocks: what the flat interface adds per call.
// Both sides end with the block's output in one buffer the caller keeps: the
// C call copies the engine's result into it, and so does the C++ loop (the
// engine's result array is made inside either call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qelzanthe2/Zanthe2.h"
#include "qelzanthe2/qelzanthe2_c.h"

namespace {

constexpr int kBlock = 160;

std::vector<int16_t> Speechlike() {
    std::vector<int16_t> pcm(kBlock * 50);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(7000 * std::sin(0.07 * double(i)) * std::sin(0.003 * double(i))));
    return pcm;
}

qz_value Int(int64_t v) {
    qz_value a{};
    a.type = QZ_INT;
    a.i = v;
    return a;
}

// format 0: u-law, 1: A-law, 2: G.726 at 4 bits.
qz_object* NewEngine(int format) {
    qz_object* e = nullptr;
    qz_create("QelZanthe2.Zanthe2", &e);
    const qz_value array[] = {Int(8000), Int(1)};
    qz_invoke(e, 1, QZ_METHOD, array, 2, nullptr, 0, nullptr, nullptr);
    const qz_value g711[] = {Int(8000), Int(1)};
    const qz_value g726[] = {Int(8000), Int(4)};
    if (format == 0) qz_invoke(e, 25, QZ_METHOD, g711, 2, nullptr, 0, nullptr, nullptr);
    if (format == 1) qz_invoke(e, 24, QZ_METHOD, g711, 2, nullptr, 0, nullptr, nullptr);
    if (format == 2) qz_invoke(e, 30, QZ_METHOD, g726, 2, nullptr, 0, nullptr, nullptr);
    const qz_value type = Int(format == 2 ? QZ_G726 : QZ_WAV);
    qz_invoke(e, 3, QZ_METHOD, &type, 1, nullptr, 0, nullptr, nullptr);
    qz_invoke(e, 2, QZ_METHOD, &type, 1, nullptr, 0, nullptr, nullptr);
    return e;
}

const char* Label(int format) { return format == 0 ? "ulaw" : format == 1 ? "alaw" : "g726/4"; }

void CApiEncode(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    qz_object* e = NewEngine(format);
    const std::vector<int16_t> pcm = Speechlike();
    std::vector<uint8_t> out(1 << 16);
    int64_t n = 0;
    size_t at = 0;
    for (auto _ : state) {
        qz_encode_into(e, pcm.data() + at, kBlock, out.data(), static_cast<int64_t>(out.size()), &n);
        benchmark::DoNotOptimize(n);
        at = (at + kBlock) % pcm.size();
    }
    state.SetLabel(Label(format));
    qz_release(e);
}

void CApiDecode(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    qz_object* e = NewEngine(format);
    const std::vector<int16_t> pcm = Speechlike();
    std::vector<uint8_t> bytes(pcm.size());
    int64_t n = 0;
    qz_encode_into(e, pcm.data(), static_cast<int64_t>(pcm.size()), bytes.data(), static_cast<int64_t>(bytes.size()),
                   &n);
    bytes.resize(static_cast<size_t>(n));
    const size_t block = format == 2 ? kBlock / 2 : kBlock;  // the bytes of 160 samples
    std::vector<int16_t> out(1 << 15);
    size_t at = 0;
    for (auto _ : state) {
        qz_decode_into(e, bytes.data() + at, static_cast<int64_t>(block), out.data(), static_cast<int64_t>(out.size()),
                       &n);
        benchmark::DoNotOptimize(n);
        at = (at + block) % (bytes.size() - block);
    }
    state.SetLabel(Label(format));
    qz_release(e);
}

void CppEncode(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    qel::CZanthe2 engine;
    engine.SetFormatArray(8000, 1);
    if (format == 0) engine.SetFormatULAW(8000, 1);
    if (format == 1) engine.SetFormatALAW(8000, 1);
    if (format == 2) engine.SetFormatG726(8000, 4);
    engine.InitEncoder(format == 2 ? qel::G726 : qel::WAV);
    const std::vector<int16_t> pcm = Speechlike();
    std::vector<uint8_t> out(1 << 16);
    size_t at = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = engine.EncodeArray(std::span<const int16_t>(pcm.data() + at, kBlock));
        std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
        benchmark::DoNotOptimize(out.data());
        at = (at + kBlock) % pcm.size();
    }
    state.SetLabel(Label(format));
}

void CppDecode(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    qel::CZanthe2 engine;
    engine.SetFormatArray(8000, 1);
    if (format == 0) engine.SetFormatULAW(8000, 1);
    if (format == 1) engine.SetFormatALAW(8000, 1);
    if (format == 2) engine.SetFormatG726(8000, 4);
    engine.InitEncoder(format == 2 ? qel::G726 : qel::WAV);
    engine.InitDecoder(format == 2 ? qel::G726 : qel::WAV);
    const std::vector<uint8_t> bytes = engine.EncodeArray(Speechlike());
    const size_t block = format == 2 ? kBlock / 2 : kBlock;  // the bytes of 160 samples
    std::vector<int16_t> out(1 << 15);
    size_t at = 0;
    for (auto _ : state) {
        const std::vector<int16_t> pcm = engine.DecodeArray(std::span<const uint8_t>(bytes.data() + at, block));
        std::memcpy(out.data(), pcm.data(), 2 * std::min(pcm.size(), out.size()));
        benchmark::DoNotOptimize(out.data());
        at = (at + block) % (bytes.size() - block);
    }
    state.SetLabel(Label(format));
}

}  // namespace

BENCHMARK(CApiEncode)->DenseRange(0, 2);
BENCHMARK(CppEncode)->DenseRange(0, 2);
BENCHMARK(CApiDecode)->DenseRange(0, 2);
BENCHMARK(CppDecode)->DenseRange(0, 2);

BENCHMARK_MAIN();
