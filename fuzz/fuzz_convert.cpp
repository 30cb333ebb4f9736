// The PCM format converters over random formats and block cuts: the first
// bytes choose both formats, then each block is preceded by a control byte
// (now and then the source format changes, as when a decoder learns its
// stream's format). Every block goes into an output buffer of exactly the
// estimate plus 2048 bytes, the size the pipelines give it. The same input
// runs through the engine's own converter and the band-limited one; the
// band-limited one's stream ends with the empty call, and a stream of fixed
// formats must then have come out at its exact length.
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "BlockDriver.h"
#include "pipeline/PcmConvert.h"
#include "pipeline/SoxrConvert.h"

namespace {

constexpr int32_t kRates[] = {6000,  8000,  11025, 12000, 16000, 22050,  24000, 32000, 44100,
                              48000, 96000, 6001,  7999,  44101, 192000, 1,     0,     -8000};
constexpr int16_t kBits[] = {16, 8, 16, 8, 12, 24, 0};

// Blocks whose estimate is larger are skipped, as the pipelines skip
// estimates they cannot allocate; this keeps extreme ratios fast.
constexpr int32_t kMaxEstimate = 1 << 16;

void ChooseFormat(qel::fuzz::CBlockReader& in, int32_t& rate, int16_t& channels, int16_t& bits) {
    rate = kRates[in.Byte() % std::size(kRates)];
    channels = static_cast<int16_t>(in.Byte() % 4);
    bits = kBits[in.Byte() % std::size(kBits)];
}

// Formats both converters work on; others yield nothing.
bool Convertible(const qel::WAVEFORMATEX& f) {
    return (f.nChannels == 1 || f.nChannels == 2) && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= uint32_t{INT32_MAX};
}

template <class Converter>
void Run(const uint8_t* data, size_t size, Converter& convert) {
    qel::fuzz::CBlockReader in(data, size);
    int32_t rate;
    int16_t channels, bits;
    ChooseFormat(in, rate, channels, bits);
    convert.SetSourceFormat(rate, channels, bits);
    ChooseFormat(in, rate, channels, bits);
    convert.SetTargetFormat(rate, channels, bits);
    convert.Prepare();

    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    // Whole source frames in (of the stream so far) and target frames out,
    // and what the streams already ended must have given, while nothing
    // changed the formats or skipped a block. An empty block ends a stream.
    // A stream whose exact length ends in one half may come out either way
    // (the library holds the ratio in floating point): `halves` counts them.
    int64_t fed = 0, given = 0, ended = 0, halves = 0;
    bool whole = true;
    const auto rounded = [&](int64_t frames) {
        // round(frames * T / S), halves up.
        const __int128 S = convert.SourceFormat().nSamplesPerSec, T = convert.TargetFormat().nSamplesPerSec;
        if (S < 1) return int64_t{0};
        if ((2 * static_cast<__int128>(frames) * T) % (2 * S) == S) ++halves;
        return static_cast<int64_t>((2 * static_cast<__int128>(frames) * T + S) / (2 * S));
    };
    const auto step = [&](const uint8_t* input, int32_t n) {
        const int32_t estimate = convert.GetOutputSize(n);
        if (estimate < 0 || estimate > kMaxEstimate) {
            whole = false;
            return;
        }
        const int32_t capacity = estimate + 2048;
        std::unique_ptr<uint8_t[]> output(new uint8_t[static_cast<size_t>(capacity)]);
        int32_t written = -1;
        const int32_t used = convert.Convert(input, output.get(), n, written, capacity);
        if (used != (n < 1 ? 0 : n) || written < 0 || written > capacity) std::abort();
        // Whole target frames only.
        const int32_t align = convert.TargetFormat().nBlockAlign;
        if (!convert.IsPassThrough() && align > 0 && written % align != 0) std::abort();
        convert.UpdateFilterHistory(written);
        if (convert.SourceFormat().nBlockAlign > 0) fed += n / convert.SourceFormat().nBlockAlign;
        if (align > 0) given += written / align;
        if (n == 0) {
            ended += rounded(fed);
            fed = 0;
        }
    };
    for (;;) {
        const uint8_t control = in.Byte();
        if (!in.NextBlock(block, length)) break;
        if ((control & 0xF0) == 0xF0) {
            ChooseFormat(in, rate, channels, bits);
            convert.SetSourceFormat(rate, channels, bits);
            convert.Prepare();
            fed = given = ended = halves = 0;
            whole = false;
        }
        step(block.get(), static_cast<int32_t>(length));
    }
    if constexpr (std::is_same_v<Converter, qel::CSoxrConvert>) {
        step(nullptr, 0);
        const auto& s = convert.SourceFormat();
        const auto& t = convert.TargetFormat();
        const bool usable = Convertible(s) && Convertible(t);
        if (whole && usable && convert.Usable() && s.nSamplesPerSec != t.nSamplesPerSec &&
            (given > ended || given < ended - halves))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        qel::CPcmConvert convert;
        Run(data, size, convert);
    }
    qel::CSoxrConvert band(size % 2 == 0 ? qel::CSoxrConvert::kHigh : qel::CSoxrConvert::kVeryHigh);
    Run(data, size, band);
    return 0;
}
