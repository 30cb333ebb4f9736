// Throughput of the PCM format converter against libswresample (default
// settings) and libsoxr (quick recipe) on the same 16-bit input, in input
// samples per second per channel, and the time of one Prepare that designs
// the filters. The band-limited converter runs against libsoxr called
// directly with the same recipes (high and very high, no dither) and against
// libswresample, and beside the engine's own converter on the same job, so
// that the price of quality shows. The ratios to each peer are printed at
// the end of the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pipeline/PcmConvert.h"
#include "pipeline/SoxrConvert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <soxr.h>
}

namespace {

struct Pair {
    const char* name;
    int32_t from, to;
    int16_t channels;
};

constexpr Pair kPairs[] = {{"8000_44100_mono", 8000, 44100, 1},
                           {"44100_22050_stereo", 44100, 22050, 2},
                           {"44100_48000_stereo", 44100, 48000, 2},
                           {"16000_8000_mono", 16000, 8000, 1}};

// Frames handed over per call, about what a host passes in one array.
constexpr int kFrames = 4096;

std::vector<int16_t> Signal(int channels) {
    std::vector<int16_t> s(static_cast<size_t>(kFrames) * channels);
    uint32_t noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            noise = noise * 1664525u + 1013904223u;
            const double v = 12000 * std::sin(0.031 * i + ch) + static_cast<int32_t>(noise >> 20) - 2048;
            s[static_cast<size_t>(i) * channels + ch] = static_cast<int16_t>(v);
        }
    }
    return s;
}

void Finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

void BM_Qel(benchmark::State& state, Pair p) {
    qel::CPcmConvert c;
    c.SetSourceFormat(p.from, p.channels, 16);
    c.SetTargetFormat(p.to, p.channels, 16);
    c.Prepare();
    const std::vector<int16_t> in = Signal(p.channels);
    const auto bytes = static_cast<int32_t>(in.size() * 2);
    std::vector<uint8_t> out(static_cast<size_t>(c.GetOutputSize(bytes)) + 2048);
    for (auto _ : state) {
        int32_t written = 0;
        c.Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), bytes, written,
                  static_cast<int32_t>(out.size()));
        c.UpdateFilterHistory(written);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}

// The band-limited converter, fed as the pipelines feed it.
void BM_Band(benchmark::State& state, Pair p, int32_t recipe) {
    qel::CSoxrConvert c(recipe);
    c.SetSourceFormat(p.from, p.channels, 16);
    c.SetTargetFormat(p.to, p.channels, 16);
    c.Prepare();
    const std::vector<int16_t> in = Signal(p.channels);
    const auto bytes = static_cast<int32_t>(in.size() * 2);
    std::vector<uint8_t> out(static_cast<size_t>(c.GetOutputSize(bytes)) + 2048);
    for (auto _ : state) {
        int32_t written = 0;
        c.Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), bytes, written,
                  static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}

void BM_Swr(benchmark::State& state, Pair p) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, p.channels);
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, p.to, &layout, AV_SAMPLE_FMT_S16, p.from, 0,
                            nullptr) < 0 ||
        swr_init(raw) < 0) {
        state.SkipWithError("swr set-up failed");
        swr_free(&raw);
        return;
    }
    std::unique_ptr<SwrContext, void (*)(SwrContext*)> swr(raw, [](SwrContext* s) { swr_free(&s); });
    const std::vector<int16_t> in = Signal(p.channels);
    const int room = static_cast<int>(static_cast<int64_t>(kFrames) * p.to / p.from) + 256;
    std::vector<int16_t> out(static_cast<size_t>(room) * p.channels);
    for (auto _ : state) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
        benchmark::DoNotOptimize(swr_convert(swr.get(), &dst, room, &src, kFrames));
    }
    Finish(state);
}

// recipe: a soxr quality; below SOXR_HQ the library's default I/O flags,
// else the band-limited converter's (no dither).
void BM_Soxr(benchmark::State& state, Pair p, unsigned long recipe) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    if (recipe >= SOXR_HQ) io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    std::unique_ptr<std::remove_pointer_t<soxr_t>, void (*)(soxr_t)> resampler(
        soxr_create(p.from, p.to, static_cast<unsigned>(p.channels), &error, &io, &quality, &runtime),
        soxr_delete);
    if (error != nullptr || !resampler) {
        state.SkipWithError("soxr set-up failed");
        return;
    }
    const std::vector<int16_t> in = Signal(p.channels);
    const size_t room = static_cast<size_t>(static_cast<int64_t>(kFrames) * p.to / p.from) + 256;
    std::vector<int16_t> out(room * p.channels);
    for (auto _ : state) {
        size_t used = 0, made = 0;
        soxr_process(resampler.get(), in.data(), kFrames, &used, out.data(), room, &made);
        benchmark::DoNotOptimize(made);
    }
    Finish(state);
}

void BM_PrepareWithDesign(benchmark::State& state) {
    qel::CPcmConvert c;
    c.SetSourceFormat(8000, 1, 16);
    c.SetTargetFormat(44100, 1, 16);
    for (auto _ : state) c.Prepare();
}

// Console output plus a table of our rate against each peer's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With repetitions the medians are compared, else the single run.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) m_rates[r.run_name.str()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %12s %9s %9s\n", "pair", "qel M/s", "swr M/s", "soxr-q M/s", "qel/swr",
                    "qel/soxr");
        for (const Pair& p : kPairs) {
            const double q = Rate("Convert/qel/", p), s = Rate("Convert/swr/", p),
                         x = Rate("Convert/soxr_quick/", p);
            std::printf("%-22s %12.1f %12.1f %12.1f %9.2f %9.2f\n", p.name, q / 1e6, s / 1e6, x / 1e6,
                        s > 0 ? q / s : 0, x > 0 ? q / x : 0);
        }
        std::printf("\n%-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "pair", "hq M/s", "soxr-hq", "hq/soxr",
                    "vhq M/s", "soxr-vhq", "vhq/soxr", "hq/swr", "own M/s", "own/hq");
        for (const Pair& p : kPairs) {
            const double h = Rate("Convert/band_hq/", p), hd = Rate("Convert/soxr_hq/", p);
            const double v = Rate("Convert/band_vhq/", p), vd = Rate("Convert/soxr_vhq/", p);
            const double s = Rate("Convert/swr/", p), q = Rate("Convert/qel/", p);
            std::printf("%-22s %9.1f %9.1f %9.3f %9.1f %9.1f %9.3f %9.2f %9.1f %9.2f\n", p.name, h / 1e6,
                        hd / 1e6, hd > 0 ? h / hd : 0, v / 1e6, vd / 1e6, vd > 0 ? v / vd : 0,
                        s > 0 ? h / s : 0, q / 1e6, h > 0 ? q / h : 0);
        }
        // The machine is shared: its load belongs with the figures.
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, f) != nullptr) std::printf("\nload average: %s", line);
            std::fclose(f);
        }
    }

  private:
    double Rate(const std::string& prefix, const Pair& p) const {
        const auto it = m_rates.find(prefix + p.name);
        return it == m_rates.end() ? 0 : it->second;
    }
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Pair& p : kPairs) {
        benchmark::RegisterBenchmark((std::string("Convert/qel/") + p.name).c_str(), BM_Qel, p);
        benchmark::RegisterBenchmark((std::string("Convert/swr/") + p.name).c_str(), BM_Swr, p);
        benchmark::RegisterBenchmark((std::string("Convert/soxr_quick/") + p.name).c_str(), BM_Soxr, p,
                                     static_cast<unsigned long>(SOXR_QQ));
        benchmark::RegisterBenchmark((std::string("Convert/band_hq/") + p.name).c_str(), BM_Band, p,
                                     qel::CSoxrConvert::kHigh);
        benchmark::RegisterBenchmark((std::string("Convert/soxr_hq/") + p.name).c_str(), BM_Soxr, p,
                                     static_cast<unsigned long>(SOXR_HQ));
        benchmark::RegisterBenchmark((std::string("Convert/band_vhq/") + p.name).c_str(), BM_Band, p,
                                     qel::CSoxrConvert::kVeryHigh);
        benchmark::RegisterBenchmark((std::string("Convert/soxr_vhq/") + p.name).c_str(), BM_Soxr, p,
                                     static_cast<unsigned long>(SOXR_VHQ));
    }
    benchmark::RegisterBenchmark("Prepare/8000_44100_design", BM_PrepareWithDesign)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
