// G.722 and G.729 decoding through DecodeArray: the first byte chooses the
// codec (G.722 at one of its three rates, G.729 raw or as RTP payloads) and
// the array format, the rest is a host session (blocks, ends of stream, new
// set-ups).
#include <span>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kRates[] = {8000, 16000, 44100, 11025};
    qel::fuzz::CBlockReader in(data, size);
    const uint8_t format = in.Byte();
    qel::CZanthe2 engine;
    engine.SetFormatArray(kRates[format % 4], 1 + (format >> 2) % 2);
    const int kind = (format >> 3) % 5;
    int32_t type = qel::G729;
    if (kind < 3) {
        type = qel::G722;
        engine.SetFormatG722(64 - 8 * kind);
    } else {
        engine.SetFormatG729(kind == 4);
    }
    engine.InitDecoder(type);
    if (!engine.DecoderReady()) return 0;  // a build without the codec
    in.Session(
        [&](uint8_t* block, size_t length) { engine.DecodeArray(std::span<const uint8_t>(block, length)); },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(type); });
    engine.DecodeArray(std::span<const uint8_t>());
    return 0;
}
