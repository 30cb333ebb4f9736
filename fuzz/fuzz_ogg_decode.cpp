// Ogg Vorbis decoding through DecodeArray: the first byte chooses the array
// format, the rest is a host session: blocks (an empty one is the
// end-of-stream call, which decodes the carried bytes), ends of stream
// and new set-ups in any order. With the top bit of
// the first byte set, the checksums of the whole pages inside each block are
// made right before it goes in, so that mutated packets get past the page
// check and reach the Vorbis decoder.
#include <span>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

uint32_t PageCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = (i >= 22 && i < 26) ? 0 : p[i];  // the checksum field counts as zero
        crc ^= uint32_t{b} << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void RepairPages(uint8_t* data, size_t size) {
    for (size_t pos = 0; pos + 27 <= size; ++pos) {
        if (data[pos] != 'O' || data[pos + 1] != 'g' || data[pos + 2] != 'g' || data[pos + 3] != 'S') continue;
        const size_t segs = data[pos + 26];
        if (pos + 27 + segs > size) return;
        size_t len = 27 + segs;
        for (size_t i = 0; i < segs; ++i) len += data[pos + 27 + i];
        if (pos + len > size) return;
        const uint32_t crc = PageCrc(data + pos, len);
        for (int k = 0; k < 4; ++k) data[pos + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
        pos += len - 1;
    }
}

}  // namespace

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
            if (format & 0x80) RepairPages(block, length);
            engine.DecodeArray(std::span<const uint8_t>(block, length));
        },
        [&] { engine.DecodeArray(std::span<const uint8_t>()); }, [&] { engine.InitDecoder(qel::OGG); });
    engine.DecodeArray(std::span<const uint8_t>());
    return 0;
}
