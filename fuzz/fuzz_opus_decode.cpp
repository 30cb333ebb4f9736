// Ogg Opus decoding through DecodeArray: the first byte chooses the array
// format and the rate to decode at, the rest is a host session (blocks, ends
// of stream, new set-ups). With the top bit of the first byte set, the
// checksums of the whole pages in each block are made right before it goes
// in, so that mutated headers and packets reach the Opus decoder.
#include <span>

#include "BlockDriver.h"
#include "OggPages.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(QEL_HAVE_OPUS)
    static constexpr int32_t kRates[] = {48000, 44100, 16000, 8000};
    static constexpr int32_t kDecodeRates[] = {0, 48000, 12000, 8000};
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t format = in.Byte();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[format % 4], 1 + (format >> 2) % 2);
    engine.SetFormatOpus(48000, 2, 0, 10, 0, 20000, true, kDecodeRates[(format >> 3) % 4]);
    engine.InitDecoder(qel::OPUS);
    in.Session(
        [&](uint8_t* block, size_t length) {
            if (format & 0x80) qel::fuzz::RepairOggPages(block, length);
            engine.DecodeArray(std::span<const uint8_t>(block, length));
        },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(qel::OPUS); });
    engine.DecodeArray(std::span<const uint8_t>());
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
