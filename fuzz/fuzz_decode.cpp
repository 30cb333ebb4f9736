// DecodeArray over every selectable kind: the first bytes choose the array
// format and the format selection, the rest is a host session: blocks (an
// empty one is an end-of-stream call), ends of stream and new set-ups in any
// order.
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 6000, 96000, 1, 0, -8000, 12000};

void SelectFormat(qel::CZanthe2& engine, qel::fuzz::CBlockReader& in, int32_t type) {
    const int32_t rate = kRates[in.Byte() % std::size(kRates)];
    const int32_t width = in.Byte() % 7;  // 0 to 6: the usable widths and some that are not
    switch (in.Byte() % 12) {
        case 0: engine.SetFormatG721(rate); break;
        case 1: engine.SetFormatG723(rate, width); break;
        case 2: engine.SetFormatG726(rate, width); break;
        case 3: engine.SetFormatVOX(rate); break;
        case 4: engine.SetFormatPCM(rate, in.Byte() % 4, in.Byte() % 40); break;
        case 5: engine.SetFormatGSM(rate); break;
        case 6: engine.SetFormatADPCM(rate, in.Byte() % 4); break;
        case 7: engine.SetFormatALAW(rate, in.Byte() % 4); break;
        case 8: engine.SetFormatULAW(rate, in.Byte() % 4); break;
        case 9: engine.SetFormatDSP(); break;
        case 10: {
            qel::ACMFormat f{};
            f.wFormatTag = static_cast<int16_t>(in.Word());
            f.nChannels = static_cast<int16_t>(in.Byte() % 4);
            f.nSamplesPerSec = rate;
            f.nAvgBytesPerSec = static_cast<int32_t>(in.Word()) * 4;
            f.nBlockAlign = static_cast<int16_t>(in.Word());
            f.wBitsPerSample = static_cast<int16_t>(in.Byte());
            f.cbSize = static_cast<int16_t>(in.Byte());
            engine.SetFormatACM(f);
            uint8_t extra[162];
            for (auto& b : extra) b = in.Byte();
            engine.SetFormatACM_cbArray(std::span<const uint8_t>(extra, in.Byte() % 163));
            break;
        }
        default: break;  // MPEG and Ogg Vorbis need no selection
    }
    (void)type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kTypes[] = {qel::WAV, qel::MP3, qel::VOX,  qel::G726, qel::OGG,  qel::G721,
                                         qel::G723, qel::MPC, qel::MP2, qel::RAW,  qel::DEFAULT};
    qel::fuzz::CBlockReader in(data, size);
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[in.Byte() % std::size(kRates)], in.Byte() % 4);
    const int32_t type = kTypes[in.Byte() % std::size(kTypes)];
    SelectFormat(engine, in, type);
    // The rate converter from the input's length, so that the seeds keep
    // their meaning: the engine's own or the band-limited one.
    engine.SetResampler(static_cast<int32_t>(size % 3));
    engine.InitDecoder(type);

    in.Session(
        [&](uint8_t* block, size_t length) {
            if (length % 2 == 1 && length > 2 && (length & 4)) {
                // Now and then the same bytes as an array of 16-bit values.
                std::vector<int16_t> words(length / 2);
                std::memcpy(words.data(), block, words.size() * 2);
                engine.DecodeArray(std::span<const int16_t>(words));
            } else {
                engine.DecodeArray(std::span<const uint8_t>(block, length));
            }
        },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(type); });
    engine.DecodeArray(std::span<const uint8_t>());
    return 0;
}
