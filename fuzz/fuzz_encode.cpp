// EncodeArray over every kind with an encoder: the first bytes choose the
// array format and the format selection, the rest is a host session of PCM
// blocks (any length: half stereo frames, blocks that convert to nothing),
// ends of stream and new set-ups, which now and then change the array
// format. After each end of stream a new stream starts fresh.
#include <cstring>
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 6000, 96000, 1, 0};
constexpr int32_t kTypes[] = {qel::WAV, qel::VOX, qel::G726, qel::OGG, qel::G721, qel::G723, qel::MP2, qel::MPC};

void SelectFormat(qel::CZanthe2& engine, qel::fuzz::CBlockReader& in) {
    const int32_t rate = kRates[in.Byte() % std::size(kRates)];
    switch (in.Byte() % 12) {
        case 0: engine.SetFormatG721(rate); break;
        case 1: engine.SetFormatG723(rate, in.Byte() % 7); break;
        case 2: engine.SetFormatG726(rate, in.Byte() % 7); break;
        case 3: engine.SetFormatVOX(rate); break;
        case 4: engine.SetFormatPCM(rate, in.Byte() % 4, (in.Byte() % 5) * 8); break;
        case 5: engine.SetFormatGSM(rate); break;
        case 6: engine.SetFormatADPCM(rate, in.Byte() % 4); break;
        case 7: engine.SetFormatALAW(rate, in.Byte() % 4); break;
        case 8: engine.SetFormatDSP(); break;
        case 9: engine.SetFormatMP2(rate, 32 * (1 + in.Byte() % 8), in.Byte() % 5); break;
        case 10: engine.SetFormatOggVorbis(rate, 1 + in.Byte() % 2, 32 * (1 + in.Byte() % 4)); break;
        default: break;
    }
}

void SetUp(qel::CZanthe2& engine, qel::fuzz::CBlockReader& in, int32_t type) {
    engine.SetFormatArray(kRates[in.Byte() % std::size(kRates)], in.Byte() % 4);
    engine.InitEncoder(type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    qel::CZanthe2 engine;
    const int32_t type = kTypes[in.Byte() % std::size(kTypes)];
    SelectFormat(engine, in);
    SetUp(engine, in, type);

    in.Session(
        [&](uint8_t* block, size_t length) {
            std::vector<int16_t> pcm(length / 2);
            if (!pcm.empty()) std::memcpy(pcm.data(), block, pcm.size() * 2);
            engine.EncodeArray(std::span<const int16_t>(pcm));
        },
        [&] { engine.EncodeArray(std::span<const int16_t>()); }, [&] { SetUp(engine, in, type); },
        4096);  // blocks stay short: the codecs' cost per sample would set the pace
    engine.EncodeArray(std::span<const int16_t>());
    return 0;
}
