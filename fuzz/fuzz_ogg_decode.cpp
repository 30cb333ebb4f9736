// Ogg Vorbis decoding through DecodeArray: the first byte chooses the array
// format, the rest is cut into blocks (a block of fewer than two bytes is the
// end-of-stream call, which decodes the carried bytes).
#include <span>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kRates[] = {44100, 22050, 8000, 48000};
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t format = in.Byte();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[format % 4], 1 + (format >> 2) % 2);
    engine.InitDecoder(qel::OGG);

    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    while (in.NextBlock(block, length)) engine.DecodeArray(std::span<const uint8_t>(block.get(), length));
    engine.DecodeArray(std::span<const uint8_t>());
    return 0;
}
