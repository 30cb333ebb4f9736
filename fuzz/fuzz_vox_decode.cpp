// VOX decoding through DecodeArray: the first byte chooses the rate, the
// dialect (and now and then an array format the codec does not have), the
// rest is a host session of blocks, ends of stream and new set-ups. With
// equal formats each stream, up to its end, must decode to what a fresh
// engine makes of its bytes in one call.
#include <cstdlib>
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

constexpr int32_t kRates[] = {8000, 6000, 11025, 0};

void Select(qel::CZanthe2& engine, int32_t rate, int32_t variant, int32_t arrayRate, int32_t arrayChannels) {
    engine.SetFormatArray(arrayRate, arrayChannels);
    engine.SetFormatVOX(rate, variant);
    engine.InitDecoder(qel::VOX);
}

void Append(std::vector<int16_t>& to, const std::vector<int16_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t setup = in.Byte();
    const int32_t rate = kRates[setup % std::size(kRates)];
    const bool equal = (setup & 0x10) == 0;
    const int32_t variant = (setup >> 5) % 3;
    const int32_t arrayRate = equal ? rate : 22050;
    const int32_t arrayChannels = equal ? 1 : 2;

    qel::CZanthe2 cut;
    Select(cut, rate, variant, arrayRate, arrayChannels);
    std::vector<uint8_t> stream;  // the bytes of the current stream
    std::vector<int16_t> pieces;  // and what they decoded to
    // Resampled output depends on the cuts by rounding, so only equal formats
    // are compared.
    auto compare = [&] {
        // Every byte holds two samples.
        if (equal && rate > 0 && pieces.size() != 2 * stream.size()) std::abort();
        if (equal && !stream.empty()) {
            qel::CZanthe2 whole;
            Select(whole, rate, variant, arrayRate, arrayChannels);
            std::vector<int16_t> once = whole.DecodeArray(std::span<const uint8_t>(stream));
            Append(once, whole.DecodeArray(std::span<const uint8_t>()));
            if (once != pieces) std::abort();
        }
        stream.clear();
        pieces.clear();
    };
    in.Session(
        [&](uint8_t* block, size_t length) {
            Append(pieces, cut.DecodeArray(std::span<const uint8_t>(block, length)));
            if (length == 0) {
                compare();  // an empty block is an end-of-stream call
                return;
            }
            stream.insert(stream.end(), block, block + length);
        },
        [&] {
            Append(pieces, cut.DecodeArray(std::span<const uint8_t>()));
            compare();
        },
        [&] {
            Select(cut, rate, variant, arrayRate, arrayChannels);
            stream.clear();
            pieces.clear();
        },
        600);
    Append(pieces, cut.DecodeArray(std::span<const uint8_t>()));
    compare();
    return 0;
}
