// The PCM format converter over random formats and block cuts: the first
// bytes choose both formats, then each block is preceded by a control byte
// (now and then the source format changes, as when a decoder learns its
// stream's format). Every block goes into an output buffer of exactly the
// estimate plus 2048 bytes, the size the pipelines give it.
#include <cstdlib>
#include <memory>

#include "BlockDriver.h"
#include "pipeline/PcmConvert.h"

namespace {

constexpr int32_t kRates[] = {6000,  8000,  11025, 12000, 16000, 22050, 24000, 32000, 44100,
                              48000, 96000, 6001,  7999,  44101, 192000, 1,    0,     -8000};
constexpr int16_t kBits[] = {16, 8, 16, 8, 12, 24, 0};

// Blocks whose estimate is larger are skipped, as the pipelines skip
// estimates they cannot allocate; this keeps extreme ratios fast.
constexpr int32_t kMaxEstimate = 1 << 16;

void ChooseFormat(qel::fuzz::CBlockReader& in, int32_t& rate, int16_t& channels, int16_t& bits) {
    rate = kRates[in.Byte() % std::size(kRates)];
    channels = static_cast<int16_t>(in.Byte() % 4);
    bits = kBits[in.Byte() % std::size(kBits)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    qel::CPcmConvert convert;
    int32_t rate;
    int16_t channels, bits;
    ChooseFormat(in, rate, channels, bits);
    convert.SetSourceFormat(rate, channels, bits);
    ChooseFormat(in, rate, channels, bits);
    convert.SetTargetFormat(rate, channels, bits);
    convert.Prepare();

    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    for (;;) {
        const uint8_t control = in.Byte();
        if (!in.NextBlock(block, length)) break;
        if ((control & 0xF0) == 0xF0) {
            ChooseFormat(in, rate, channels, bits);
            convert.SetSourceFormat(rate, channels, bits);
            convert.Prepare();
        }
        const auto n = static_cast<int32_t>(length);
        const int32_t estimate = convert.GetOutputSize(n);
        if (estimate < 0 || estimate > kMaxEstimate) continue;
        const int32_t capacity = estimate + 2048;
        std::unique_ptr<uint8_t[]> output(new uint8_t[static_cast<size_t>(capacity)]);
        int32_t written = -1;
        const int32_t used = convert.Convert(block.get(), output.get(), n, written, capacity);
        if (used != (n < 1 ? 0 : n) || written < 0 || written > capacity) std::abort();
        // Whole target frames only.
        const int32_t align = convert.TargetFormat().nBlockAlign;
        if (!convert.IsPassThrough() && align > 0 && written % align != 0) std::abort();
        convert.UpdateFilterHistory(written);
    }
    return 0;
}
