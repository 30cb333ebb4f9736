// MPEG audio decoding through DecodeArray: the first bytes choose the array
// format and the format type (both MPEG types take any layer), the rest is a
// host session: blocks (an empty one is the end-of-stream call), ends of
// stream and new set-ups in any order.
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kRates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    qel::fuzz::CBlockReader in(data, size);
    qel::CZanthe2 engine;
    const int32_t rate = kRates[in.Byte() % std::size(kRates)];
    engine.SetFormatArray(rate, 1 + in.Byte() % 2);
    const int32_t type = in.Byte() % 2 ? qel::MP3 : qel::MP2;
    // The rate converter from the input's length, so that the seeds keep
    // their meaning: the engine's own or the band-limited one.
    engine.SetResampler(static_cast<int32_t>(size % 3));
    engine.InitDecoder(type);

    in.Session(
        [&](uint8_t* block, size_t length) {
            if (length > 2 && (length & 1)) {
                // Odd blocks now and then as 16-bit values, taken byte for byte.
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
