// FLAC decoding through DecodeArray: the first byte chooses the array
// format, the rest is a host session (blocks, ends of stream, new set-ups).
#include <span>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(QEL_HAVE_FLAC)
    static constexpr int32_t kRates[] = {44100, 22050, 8000, 96000};
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t format = in.Byte();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[format % 4], 1 + (format >> 2) % 2);
    engine.InitDecoder(qel::FLAC);
    in.Session(
        [&](uint8_t* block, size_t length) { engine.DecodeArray(std::span<const uint8_t>(block, length)); },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(qel::FLAC); });
    engine.DecodeArray(std::span<const uint8_t>());
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
