// Ogg Vorbis and MPEG audio streams whose headers are mutated with their
// checksums made right again, so that the changes get past the page and frame
// checks and reach the decoders' header parsing: Ogg page fields, the Vorbis
// identification header (rate, channels, block sizes), and MPEG frame headers
// (version, layer, bit rate, rate, mode), with the page CRC-32 and, for
// protected Layer III frames, the frame's CRC-16 recomputed.
//
// Input: byte 0 chooses the stream kind (bit 0: Ogg or MPEG) and the array
// format, byte 1 the block size; the rest is the stream, handed to DecodeArray
// in blocks of that size and then ended.
//
// Checked: a stream the engine refuses (a rate or channel count outside its
// range) gives nothing after the call that refused it, and no call makes more
// output than its input's bytes can code at the engine's widest rate ratio.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

// libFuzzer's own mutator; absent (null) in the replay program, which runs
// only the target.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) __attribute__((weak));

namespace {

constexpr size_t kSetup = 2;

uint32_t OggCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = (i >= 22 && i < 26) ? 0 : p[i];  // the checksum field counts as zero
        crc ^= uint32_t{b} << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Whole pages at `pos`: their length, or 0.
size_t OggPageLength(const uint8_t* d, size_t size, size_t pos) {
    if (pos + 27 > size || std::memcmp(d + pos, "OggS", 4) != 0) return 0;
    const size_t segs = d[pos + 26];
    if (pos + 27 + segs > size) return 0;
    size_t len = 27 + segs;
    for (size_t i = 0; i < segs; ++i) len += d[pos + 27 + i];
    return pos + len <= size ? len : 0;
}

void RepairOgg(uint8_t* d, size_t size) {
    for (size_t pos = 0; pos + 27 <= size; ++pos) {
        const size_t len = OggPageLength(d, size, pos);
        if (len == 0) continue;
        const uint32_t crc = OggCrc(d + pos, len);
        for (int k = 0; k < 4; ++k) d[pos + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
        pos += len - 1;
    }
}

bool MpegHeader(const uint8_t* h) {
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
           (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

// CRC-16 of MPEG audio (polynomial 0x8005, initial value 0xFFFF) over the
// header's last two bytes and the Layer III side information.
uint16_t MpegCrc(const uint8_t* h, size_t sideInfo) {
    uint16_t crc = 0xFFFF;
    const auto add = [&crc](uint8_t byte) {
        for (int b = 7; b >= 0; --b) {
            const bool top = ((crc >> 15) ^ (byte >> b)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= 0x8005;
        }
    };
    add(h[2]);
    add(h[3]);
    for (size_t i = 0; i < sideInfo; ++i) add(h[6 + i]);
    return crc;
}

void RepairMpeg(uint8_t* d, size_t size) {
    for (size_t pos = 0; pos + 4 <= size; ++pos) {
        const uint8_t* h = d + pos;
        if (!MpegHeader(h)) continue;
        const bool protectedFrame = (h[1] & 1) == 0;
        const int layer = 4 - ((h[1] >> 1) & 3);
        if (!protectedFrame || layer != 3) continue;
        const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
        const bool mono = (h[3] >> 6) == 3;
        const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        if (pos + 6 + sideInfo > size) return;
        const uint16_t crc = MpegCrc(h, sideInfo);
        d[pos + 4] = static_cast<uint8_t>(crc >> 8);
        d[pos + 5] = static_cast<uint8_t>(crc);
    }
}

// Rates a header is given: at, inside and outside the engine's range.
constexpr uint32_t kRates[] = {0,     1,     999,   1000,   8000,   11025,  44100,
                               48000, 96000, 768000, 768001, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};

// Mutates one header field of the stream in place.
void MutateHeader(uint8_t* d, size_t size, unsigned seed) {
    std::vector<size_t> places;
    const bool ogg = size > 0 && (d[0] & 1) == 0;
    for (size_t pos = kSetup; pos + 4 <= size && places.size() < 256; ++pos) {
        if (ogg ? OggPageLength(d, size, pos) != 0 : MpegHeader(d + pos)) places.push_back(pos);
    }
    if (places.empty()) return;
    const size_t at = places[seed % places.size()];
    const unsigned r = seed / 7;
    if (!ogg) {
        // One header field: version, layer, protection, bit rate, rate, padding, mode.
        static constexpr struct {
            int byte, shift, bits;
        } kFields[] = {{1, 3, 2}, {1, 1, 2}, {1, 0, 1}, {2, 4, 4}, {2, 2, 2}, {2, 1, 1}, {3, 6, 2}, {3, 4, 2}};
        const auto& f = kFields[r % std::size(kFields)];
        const uint8_t mask = static_cast<uint8_t>(((1 << f.bits) - 1) << f.shift);
        d[at + f.byte] = static_cast<uint8_t>((d[at + f.byte] & ~mask) | (((r / 8) << f.shift) & mask));
        return;
    }
    uint8_t* page = d + at;
    const size_t segs = page[26];
    uint8_t* body = page + 27 + segs;
    const size_t bodyLen = OggPageLength(d, size, at) - 27 - segs;
    if (bodyLen >= 30 && body[0] == 1 && std::memcmp(body + 1, "vorbis", 6) == 0 && r % 2 == 0) {
        // The identification header: channels, rate, block sizes.
        switch ((r / 2) % 3) {
            case 0:
                body[11] = static_cast<uint8_t>(r / 6);
                break;
            case 1: {
                const uint32_t rate = kRates[(r / 6) % std::size(kRates)];
                for (int k = 0; k < 4; ++k) body[12 + k] = static_cast<uint8_t>(rate >> (8 * k));
                break;
            }
            default:
                body[28] = static_cast<uint8_t>(r / 6);
                break;
        }
        return;
    }
    // A page field: header type, granule position, serial, sequence.
    static constexpr struct {
        int at, bytes;
    } kPageFields[] = {{5, 1}, {6, 8}, {14, 4}, {18, 4}};
    const auto& f = kPageFields[(r / 2) % std::size(kPageFields)];
    for (int k = 0; k < f.bytes; ++k) page[f.at + k] = static_cast<uint8_t>((r >> (3 * k)) ^ page[f.at + k]);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    // Now and then libFuzzer's own mutations, else one header field; the
    // checksums are made right either way.
    if ((seed % 4 == 0 || size <= kSetup) && LLVMFuzzerMutate != nullptr) {
        size = LLVMFuzzerMutate(data, size, maxSize);
    } else {
        MutateHeader(data, size, seed / 4);
    }
    if (size > kSetup) {
        if ((data[0] & 1) == 0)
            RepairOgg(data + kSetup, size - kSetup);
        else
            RepairMpeg(data + kSetup, size - kSetup);
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t kArrayRates[] = {44100, 8000, 48000, 22050};
    static constexpr size_t kBlocks[] = {4096, 417, 1000, 65536, 37, 1500, 333, 8192};
    if (size < kSetup) return 0;
    const bool ogg = (data[0] & 1) == 0;
    qel::CZanthe2 engine;
    engine.SetFormatArray(kArrayRates[(data[0] >> 1) % 4], 1 + (data[0] >> 3) % 2);
    engine.InitDecoder(ogg ? qel::OGG : qel::MP3);
    const size_t block = kBlocks[data[1] % std::size(kBlocks)];

    // The most a byte of input can become: a frame of 1152 samples from a
    // few bytes, a Vorbis block of 4096 from one packet, then the widest rate
    // ratio of the converter and two channels.
    constexpr size_t kPerCall = 8192 * 2 * (qel::kMaxSampleRate / qel::kMinSampleRate + 1);
    bool refused = false;
    for (size_t at = kSetup; at < size; at += block) {
        const size_t n = std::min(block, size - at);
        const std::vector<int16_t> out = engine.DecodeArray(std::span<const uint8_t>(data + at, n));
        if (refused && !out.empty()) std::abort();  // a refused stream gave samples
        if (out.size() > kPerCall * (n + 64)) std::abort();
        refused = refused || !engine.DecoderRefusal().empty();
    }
    const std::vector<int16_t> tail = engine.DecodeArray(std::span<const uint8_t>());
    if (refused && !tail.empty()) std::abort();
    return 0;
}
