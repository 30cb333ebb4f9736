// DecodeArray over a WAV format record and bytes: the first bytes choose the
// array format and either one of the built records or a host-described one
// (any tag, channel count, block size and extra bytes); the rest is cut into
// blocks. What decodes is then encoded again with the same record.
#include <algorithm>
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

constexpr int32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 16000, 1, 0};
constexpr int16_t kTags[] = {1, 2, 6, 7, 0x11, 34, 49};

void SelectFormat(qel::CZanthe2& engine, qel::fuzz::CBlockReader& in, int32_t rate) {
    switch (in.Byte() % 8) {
        case 0: {
            const int32_t channels = in.Byte() % 4;
            engine.SetFormatPCM(rate, channels, (in.Byte() % 5) * 8);
            break;
        }
        case 1:
            engine.SetFormatGSM(rate);
            break;
        case 2:
            engine.SetFormatADPCM(rate, in.Byte() % 4);
            break;
        case 3:
            engine.SetFormatALAW(rate, in.Byte() % 4);
            break;
        case 4:
            engine.SetFormatULAW(rate, in.Byte() % 4);
            break;
        case 5:
            engine.SetFormatDSP();
            break;
        default: {
            qel::ACMFormat f{};
            const uint8_t pick = in.Byte();
            f.wFormatTag = pick < 224 ? kTags[pick % std::size(kTags)] : static_cast<int16_t>(in.Word());
            f.nChannels = static_cast<int16_t>(in.Byte() % 5);
            f.nSamplesPerSec = rate;
            f.nAvgBytesPerSec = static_cast<int32_t>(in.Word());
            f.nBlockAlign = static_cast<int16_t>(in.Word());
            f.wBitsPerSample = static_cast<int16_t>(in.Byte() % 40);
            f.cbSize = static_cast<int16_t>(in.Byte());
            engine.SetFormatACM(f);
            uint8_t extra[162];
            const size_t n = in.Byte() % 163;
            for (size_t i = 0; i < n; ++i) extra[i] = in.Byte();
            engine.SetFormatACM_cbArray(std::span<const uint8_t>(extra, n));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    qel::CZanthe2 engine;
    const int32_t rate = kRates[in.Byte() % std::size(kRates)];
    engine.SetFormatArray(rate, 1 + in.Byte() % 2);
    SelectFormat(engine, in, rate);
    engine.InitDecoder(qel::WAV);

    std::vector<int16_t> decoded;
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    while (in.NextBlock(block, length)) {
        const auto part = engine.DecodeArray(std::span<const uint8_t>(block.get(), length));
        if (decoded.size() < 100000) decoded.insert(decoded.end(), part.begin(), part.end());
    }
    engine.DecodeArray(std::span<const uint8_t>());

    // A few blocks' worth checks the record's encoder; more would only let
    // the analysis-by-synthesis encoders set the pace.
    constexpr size_t kEncodeSamples = 1024;
    engine.InitEncoder(qel::WAV);
    engine.EncodeArray(std::span<const int16_t>(decoded).first(std::min(decoded.size(), kEncodeSamples)));
    engine.EncodeArray(std::span<const int16_t>());
    return 0;
}
