// Tells what a compressed input is from its first bytes: a WAVE file, an
// Ogg Vorbis stream or MPEG audio (after any ID3v2 tag), with the rate and
// channels the stream codes where its first header says them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qel::cli {

struct StreamType {
    enum Kind { kUnknown, kWave, kOgg, kMpeg } kind = kUnknown;
    int32_t rate = 0, channels = 0;  // 0: not told by the header
    int32_t mpegLayer = 0;           // 1, 2 or 3 for MPEG audio
    std::string description;         // "MPEG-2 Layer III, 22050 Hz, mono"
};

// The bytes an ID3v2 tag at the start takes (0 without one); needs the
// first 10 bytes.
size_t Id3v2Length(std::span<const uint8_t> head);
// The bytes that ID3v2 tags one after another at the start take.
size_t Id3v2ChainLength(std::span<const uint8_t> head);
// head: the first bytes of the input (a few KiB past any ID3v2 tags);
// wholeInput: head is all of it, so a frame that ends where head ends is
// a whole stream.
StreamType DetectStreamType(std::span<const uint8_t> head, bool wholeInput = false);

}  // namespace qel::cli
