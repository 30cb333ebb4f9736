// Ogg Vorbis decoding through DecodeArray: the first byte chooses the array
// format, the rest is a host session: blocks (an empty one is the
// end-of-stream call, which decodes the carried bytes), ends of stream
// and new set-ups in any order. With the top bit of
// the first byte set, the checksums of the whole pages inside each block are
// made right before it goes in, so that mutated packets get past the page
// check and reach the Vorbis decoder.
#include <span>

#include "BlockDriver.h"
#include "OggPages.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kRates[] = {44100, 22050, 8000, 48000};
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t format = in.Byte();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[format % 4], 1 + (format >> 2) % 2);
    // The rate converter from the input's length, so that the seeds keep
    // their meaning: the engine's own or the band-limited one.
    engine.SetResampler(static_cast<int32_t>(size % 3));
    engine.InitDecoder(qel::OGG);

    in.Session(
        [&](uint8_t* block, size_t length) {
            if (format & 0x80) qel::fuzz::RepairOggPages(block, length);
            engine.DecodeArray(std::span<const uint8_t>(block, length));
        },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(qel::OGG); });
    engine.DecodeArray(std::span<const uint8_t>());
    return 0;
}
