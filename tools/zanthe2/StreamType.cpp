#include "StreamType.h"

#include <algorithm>
#include <cstring>

namespace qel::cli {

namespace {

struct MpegHeader {
    int32_t version = 0;  // 1, 2, or 25 for MPEG-2.5
    int32_t layer = 0;
    int32_t rate = 0, channels = 0;
    size_t frameBytes = 0;  // 0 for the free bit rate
};

// kbit/s by [MPEG-1?][layer-1][index]; index 0 is the free rate.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
constexpr int32_t kMpeg1Rates[3] = {44100, 48000, 32000};

bool ParseMpeg(const uint8_t* p, MpegHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3, layerBits = (p[1] >> 1) & 3;
    const int rateIndex = (p[2] >> 2) & 3, bitrateIndex = p[2] >> 4;
    if (versionBits == 1 || layerBits == 0 || rateIndex == 3 || bitrateIndex == 15) return false;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.rate = kMpeg1Rates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const int kbps = kBitrates[h.version == 1 ? 1 : 0][h.layer - 1][bitrateIndex];
    const int padding = (p[2] >> 1) & 1;
    if (kbps == 0) {
        h.frameBytes = 0;
    } else if (h.layer == 1) {
        h.frameBytes = static_cast<size_t>((12 * kbps * 1000 / h.rate + padding) * 4);
    } else {
        const int perFrame = h.layer == 3 && h.version != 1 ? 72 : 144;
        h.frameBytes = static_cast<size_t>(perFrame * kbps * 1000 / h.rate + padding);
    }
    return true;
}

const char* ChannelWord(int32_t channels) { return channels == 1 ? "mono" : "stereo"; }

}  // namespace

size_t Id3v2Length(std::span<const uint8_t> head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
    // Four 7-bit bytes; a footer adds 10.
    for (size_t i = 6; i < 10; ++i)
        if (head[i] & 0x80) return 0;
    const size_t body = size_t{head[6]} << 21 | size_t{head[7]} << 14 | size_t{head[8]} << 7 | head[9];
    return 10 + body + ((head[5] & 0x10) ? 10 : 0);
}

size_t Id3v2ChainLength(std::span<const uint8_t> head) {
    size_t at = 0;
    for (size_t tag; at < head.size() && (tag = Id3v2Length(head.subspan(at))) > 0;) at += tag;
    return at;
}

StreamType DetectStreamType(std::span<const uint8_t> head, bool wholeInput) {
    StreamType t;
    const size_t n = head.size();
    const uint8_t* p = head.data();
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0) {
        t.kind = StreamType::kWave;
        t.description = "a WAVE file";
        return t;
    }
    if (n >= 27 && std::memcmp(p, "OggS", 4) == 0) {
        t.kind = StreamType::kOgg;
        t.description = "an Ogg stream";
        // The first packet of a Vorbis stream is its identification header.
        const size_t segments = p[26];
        const size_t at = 27 + segments;
        if (n >= at + 16 && p[at] == 1 && std::memcmp(p + at + 1, "vorbis", 6) == 0) {
            t.channels = p[at + 11];
            t.rate = static_cast<int32_t>(uint32_t{p[at + 12]} | uint32_t{p[at + 13]} << 8 |
                                          uint32_t{p[at + 14]} << 16 | uint32_t{p[at + 15]} << 24);
            if (t.rate <= 0) t.rate = 0;
            t.description = "Ogg Vorbis, " + std::to_string(t.rate) + " Hz, " +
                            (t.channels > 2 ? std::to_string(t.channels) + " channels" : ChannelWord(t.channels));
        }
        return t;
    }
    // MPEG audio: the first header that a second one follows where the
    // first says its frame ends (a lone sync pattern is common in any
    // bytes). A free-format frame, whose length is not told, is taken alone
    // at the very start only; so is a frame at the start that ends exactly
    // where the input ends: a stream of one frame.
    const size_t start = std::min(Id3v2ChainLength(head), n);
    for (size_t i = start; i + 4 <= n; ++i) {
        MpegHeader h, next;
        if (!ParseMpeg(p + i, h)) continue;
        const bool confirmed = h.frameBytes > 0 ? (i + h.frameBytes + 4 <= n && ParseMpeg(p + i + h.frameBytes, next) &&
                                                   next.version == h.version && next.layer == h.layer &&
                                                   next.rate == h.rate) ||
                                                      (i == start && wholeInput && i + h.frameBytes == n)
                                                : i == start;
        if (!confirmed) continue;
        t.kind = StreamType::kMpeg;
        t.rate = h.rate;
        t.channels = h.channels;
        t.mpegLayer = h.layer;
        const char* version = h.version == 1 ? "MPEG-1" : h.version == 2 ? "MPEG-2" : "MPEG-2.5";
        t.description = std::string(version) + " Layer " + (h.layer == 1 ? "I" : h.layer == 2 ? "II" : "III") +
                        ", " + std::to_string(h.rate) + " Hz, " + ChannelWord(h.channels);
        return t;
    }
    return t;
}

}  // namespace qel::cli
