// MP3 encoding through the engine (array calls, pipeline, adapter, encoder
// library) against libmp3lame called directly with the same settings on the
// same input, in the same run. The overhead is the engine's time over the
// library's.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qelzanthe2/ClassIds.h"
#include "qelzanthe2/Zanthe2.h"
#include "mpeg/Mp3Encoder.h"
#include "platform/registry.h"

namespace {

// Times the encoding of ten seconds of synthetic stereo PCM to MP3, once through qel::CZanthe2 and
// once with plain LAME calls. Both benchmarks read the one buffer from SharedInput and open a new
// encoder in each timed iteration, so setup and the final flush count on both sides.
// CRatioReporter gathers the run times while it prints the usual table and divides them at the
// end. The registry entry written in main has to exist before the benchmarks run, because
// InitEncoder depends on it to find the encoder library.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kKbps = 128;
constexpr int kSeconds = 10;
// Host blocks of this many values (all channels).
constexpr size_t kBlock = 4608;

// Builds 882000 interleaved values: a 440 Hz tone on the left, 740 Hz on the right, 3100 Hz on
// both, plus noise. The noise starts from a fixed seed, so repeated runs encode the same samples
// and their byte counts can be compared.
std::vector<int16_t> Input() {
    std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kSeconds * kChannels);
    uint32_t noise = 1;
    for (size_t i = 0; i < pcm.size() / kChannels; ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (int c = 0; c < kChannels; ++c) {
            // The generator relies on unsigned arithmetic wrapping modulo 2^32. Its top 12 bits
            // give 0 to 4095, so the noise is -2048 to 2047 and the sum stays within 6000 + 3000 +
            // 2048 = 11048, which fits 16 bits without a clamp.
            noise = noise * 1664525u + 1013904223u;
            const double v = 6000 * std::sin(2 * M_PI * (440 + 300 * c) * t) + 3000 * std::sin(2 * M_PI * 3100 * t) +
                             static_cast<int32_t>(noise >> 20) - 2048;
            pcm[i * kChannels + c] = static_cast<int16_t>(std::lround(v));
        }
    }
    return pcm;
}

// Both benchmarks make their call before the timing loop, so filling the static is not measured.
const std::vector<int16_t>& SharedInput() {
    static const std::vector<int16_t> pcm = Input();
    return pcm;
}

void BM_EngineMp3(benchmark::State& state) {
    const std::vector<int16_t>& pcm = SharedInput();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRate, kChannels);
    engine.SetFormatMP3(kRate, kKbps, kChannels);
    size_t bytes = 0;
    for (auto _ : state) {
        // Starting the encoder again here gives each iteration a stream of its own, matching
        // lame_init and lame_close in the direct benchmark.
        if (engine.InitEncoder(qel::MP3) == 0) state.SkipWithError("no MP3 encoder");
        bytes = 0;
        for (size_t pos = 0; pos < pcm.size(); pos += kBlock) {
            // 882000 values make 191 full blocks and a last one of 1872, which min() cuts at the
            // end of the buffer.
            const size_t n = std::min(kBlock, pcm.size() - pos);
            bytes += engine.EncodeArray(std::span(pcm).subspan(pos, n)).size();
        }
        // The empty array ends the stream, and the bytes returned for it belong to the total.
        bytes += engine.EncodeArray({}).size();
        if (bytes == 0) state.SkipWithError("no MP3 encoder library found");
    }
    state.counters["mp3_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size() * 2));
}

// The same stream start, settings and calls that the encoder library makes.
void BM_LibMp3LameDirect(benchmark::State& state) {
    const std::vector<int16_t>& pcm = SharedInput();
    // This gives 12960 bytes. LAME's worst case is 1.25 times the samples per channel plus 7200,
    // so 8640 for a frame of 1152, and a flush needs up to 7200.
    std::vector<unsigned char> out(kBlock * 5 / 4 + 7200);
    size_t bytes = 0;
    for (auto _ : state) {
        lame_global_flags* gf = lame_init();
        lame_set_in_samplerate(gf, kRate);
        lame_set_out_samplerate(gf, kRate);
        lame_set_num_channels(gf, kChannels);
        lame_set_write_id3tag_automatic(gf, 0);
        lame_set_mode(gf, STEREO);
        lame_set_quality(gf, 5);
        lame_set_bWriteVbrTag(gf, 0);
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, kKbps);
        lame_init_params(gf);
        // The frame size is settled by lame_init_params, so it is read after it. With 1152 samples
        // per channel a chunk is 2304 values; 382 of them fit, and the last 1872 values go in
        // below as 936 per channel.
        const size_t chunk = static_cast<size_t>(lame_get_framesize(gf)) * kChannels;
        bytes = 0;
        for (size_t pos = 0; pos + chunk <= pcm.size(); pos += chunk) {
            const int n = lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data() + pos),
                                                         static_cast<int>(chunk / kChannels), out.data(),
                                                         static_cast<int>(out.size()));
            // LAME returns negative codes for errors; clamping keeps them from wrapping the
            // unsigned total.
            bytes += static_cast<size_t>(std::max(n, 0));
        }
        const size_t rest = pcm.size() % chunk;
        if (rest != 0) {
            const int n = lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data() + pcm.size() - rest),
                                                         static_cast<int>(rest / kChannels), out.data(),
                                                         static_cast<int>(out.size()));
            bytes += static_cast<size_t>(std::max(n, 0));
        }
        bytes += static_cast<size_t>(std::max(lame_encode_flush(gf, out.data(), static_cast<int>(out.size())), 0));
        lame_close(gf);
    }
    state.counters["mp3_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size() * 2));
}

BENCHMARK(BM_EngineMp3)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LibMp3LameDirect)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Prints the engine's time over the library's after the table, from the
// medians and from the fastest runs of each (the machine may be shared; run
// with --benchmark_repetitions and --benchmark_enable_random_interleaving).
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregate rows such as mean and median are left out, since they would be counted as
        // extra runs. The times are in each benchmark's own unit; both are registered in
        // milliseconds, so the units cancel in the ratio.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                m_times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::vector<double>& e = m_times["BM_EngineMp3"];
        std::vector<double>& l = m_times["BM_LibMp3LameDirect"];
        // Indexing the map creates an empty list for a benchmark that was filtered out or failed,
        // and then no ratio is printed.
        if (e.empty() || l.empty()) return;
        std::sort(e.begin(), e.end());
        std::sort(l.begin(), l.end());
        // With an even number of runs this takes the upper of the two middle values, for example
        // the third of four. Medians of 10.5 and 10.0 ms give 1.05, printed as an overhead of
        // +5.00 %.
        const double median = e[e.size() / 2] / l[l.size() / 2];
        const double fastest = e.front() / l.front();
        std::printf("engine / libmp3lame over %zu and %zu runs: median %.4f (overhead %+.2f %%), fastest %.4f "
                    "(overhead %+.2f %%)\n",
                    e.size(), l.size(), median, 100 * (median - 1), fastest, 100 * (fastest - 1));
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // The engine finds the encoder library of this build through a registry
    // store of the benchmark's own.
    char pattern[] = "/tmp/qel_bench_registry_XXXXXX";
    // mkdtemp writes the chosen name into pattern and returns a pointer to it, so the array must
    // be writable and must outlive dir.
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) return 1;
    qel::SetRegistryStorePath(std::string(dir) + "/registry");
    qel::RegistrySetValue(qel::kClassesRoot, qel::ClassKeyPath(qel::CLSID_Mp3EncoderCompanion) + "\\InprocServer32",
                          "", std::string(QEL_LAME_ENC_DIR) + "/module.so");

    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so
    // leftovers do not change the exit code.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
