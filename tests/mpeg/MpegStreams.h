// Test streams made by code: Layer II through our own encoder, Layer III
// through the MP3 encoder library, and a frame-header reader that checks
// them byte by byte.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <lame/lame.h>

#include "mpeg/Mp2Encoder.h"

namespace qel::test {

// Two tones, a different one in each channel, so that a swap or a slip of
// one sample shows.
inline std::vector<int16_t> Tone(int32_t rate, int32_t channels, int32_t frames, double amplitude = 8000.0) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * (440.0 + 250.0 * c) * i / rate));
    return pcm;
}

struct FrameHeader {
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (the two version bits)
    int layer = 0;    // 1, 2, 3
    bool crc = false;
    int bitrateIndex = 0;
    int kbps = 0;
    int rate = 0;
    bool padding = false;
    bool privateBit = false;
    int mode = 0;
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    int length = 0;  // bytes; 0 for a free-format frame
};

// False when the four bytes are no valid header.
inline bool ParseHeader(const uint8_t* h, FrameHeader& f) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    f.version = (h[1] >> 3) & 3;
    f.layer = 4 - ((h[1] >> 1) & 3);
    f.crc = (h[1] & 1) == 0;
    f.bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    f.padding = (h[2] >> 1) & 1;
    f.privateBit = h[2] & 1;
    f.mode = h[3] >> 6;
    f.copyright = (h[3] >> 3) & 1;
    f.original = (h[3] >> 2) & 1;
    f.emphasis = h[3] & 3;
    if (f.version == 1 || f.layer == 4 || f.bitrateIndex == 15 || rateIndex == 3) return false;
    static constexpr int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 Layers II, III
    };
    f.rate = kRates[f.version][rateIndex];
    const bool mpeg1 = f.version == 3;
    f.kbps = kBitrates[mpeg1 ? f.layer - 1 : (f.layer == 1 ? 3 : 4)][f.bitrateIndex];
    if (f.kbps == 0) {
        f.length = 0;
    } else if (f.layer == 1) {
        f.length = (12 * f.kbps * 1000 / f.rate + f.padding) * 4;
    } else if (f.layer == 3 && !mpeg1) {
        f.length = 72 * f.kbps * 1000 / f.rate + f.padding;
    } else {
        f.length = 144 * f.kbps * 1000 / f.rate + f.padding;
    }
    return true;
}

// The headers of a stream of back-to-back frames; empty when the bytes are
// not such a stream.
inline std::vector<FrameHeader> Frames(const std::vector<uint8_t>& s) {
    std::vector<FrameHeader> out;
    size_t pos = 0;
    while (pos + 4 <= s.size()) {
        FrameHeader f;
        if (!ParseHeader(&s[pos], f) || f.length == 0 || pos + f.length > s.size()) return {};
        out.push_back(f);
        pos += static_cast<size_t>(f.length);
    }
    if (pos != s.size()) return {};
    return out;
}

inline int SamplesPerFrame(const FrameHeader& f) {
    if (f.layer == 1) return 384;
    if (f.layer == 3 && f.version != 3) return 576;
    return 1152;
}

// A Layer II stream of `frames` frames from our own encoder (mode as the
// encoder takes it: 0 stereo, 1 joint, 2 dual, 3 mono).
inline std::vector<uint8_t> Mp2Stream(int32_t rate, int32_t mode, int32_t kbps, int32_t frames) {
    CMp2Encoder enc;
    std::vector<uint8_t> out;
    if (enc.Open(rate, mode, kbps) != 0) return out;
    const int32_t channels = mode == 3 ? 1 : 2;
    const std::vector<int16_t> pcm = Tone(rate, channels, 1152 * frames);
    std::vector<uint8_t> frame(4096);
    for (int32_t i = 0; i < frames; ++i) {
        int32_t bytes = 0;
        if (enc.Encode(enc.ChunkSamples, pcm.data() + static_cast<size_t>(i) * enc.ChunkSamples, frame.data(),
                       static_cast<int32_t>(frame.size()), bytes) != 0)
            return {};
        out.insert(out.end(), frame.begin(), frame.begin() + bytes);
    }
    return out;
}

// MPEG-1 Layer I frames of silence (44100 Hz stereo, 128 kbit/s: 136 bytes,
// every allocation zero); no encoder of ours writes Layer I.
inline std::vector<uint8_t> SilentLayer1Stream(int32_t frames) {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame(136, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFF;  // MPEG-1, Layer I, no CRC
        frame[2] = 0x40;  // 128 kbit/s, 44100 Hz, no padding
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// A Layer III stream from the MP3 encoder library, without a tag frame, so
// that every frame carries samples.
inline std::vector<uint8_t> Mp3Stream(int32_t rate, int32_t channels, int32_t kbps, int32_t pcmFrames) {
    std::vector<uint8_t> out;
    lame_global_flags* gf = lame_init();
    if (gf == nullptr) return out;
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, kbps);
    lame_set_bWriteVbrTag(gf, 0);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return out;
    }
    std::vector<int16_t> pcm = Tone(rate, channels, pcmFrames);
    std::vector<int16_t> left(static_cast<size_t>(pcmFrames)), right(static_cast<size_t>(pcmFrames));
    for (int32_t i = 0; i < pcmFrames; ++i) {
        left[static_cast<size_t>(i)] = pcm[static_cast<size_t>(i) * channels];
        right[static_cast<size_t>(i)] = pcm[static_cast<size_t>(i) * channels + channels - 1];
    }
    std::vector<uint8_t> buf(static_cast<size_t>(1.25 * pcmFrames + 7200 + 16384));
    int n = lame_encode_buffer(gf, left.data(), channels == 1 ? nullptr : right.data(), pcmFrames, buf.data(),
                               static_cast<int>(buf.size()));
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    n = lame_encode_flush(gf, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    lame_close(gf);
    return out;
}

}  // namespace qel::test
