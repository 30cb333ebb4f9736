// The format selections of one engine: what each Set… call recorded, for
// both directions at once. The pipelines read them at set-up only, so a
// selection made after InitEncoder/InitDecoder waits for the next one.
#pragma once

#include <cstdint>

#include "qelzanthe2/LameSettings.h"
#include "platform/wave_format.h"

namespace qel {

struct OggEncoderSettings {
    int32_t rate = 44100;
    int16_t channels = 2;
    int32_t nominal = 128000;  // bit/s; 0 or -1: left to the encoder
    int32_t minimum = -1;
    int32_t maximum = -1;
    int16_t quality = -1;      // -1: managed bit rate
};

struct Mp2EncoderSettings {
    int16_t bitrate = 0;  // kbit/s
    int16_t mode = 0;     // channel/mode number: 1 mono, 2 stereo, 3 joint, 4 dual
    int32_t rate = 0;
};

// G.721 (width 4), G.723 and G.726.
struct G72xSelection {
    int32_t rate = 0;
    int32_t width = 0;
    bool set = false;
};

struct VoxSelection {
    int32_t rate = 0;
    bool set = false;
    int32_t variant = 0;  // 0 the system's own coder, 1 standard OKI/Dialogic, 2 sox's
};

struct FormatSelections {
    FormatSelections();

    // The record copied whole; the extra bytes from the next call.
    void SetAcm(const CAcmFormatBuffer& format);
    void SetAcmExtraBytes(const uint8_t* bytes, int32_t count);
    void SetG721(int32_t rate) { g721 = {rate, 4, true}; }
    void SetG723(int32_t rate, int32_t width) { g723 = {rate, width, true}; }
    void SetG726(int32_t rate, int32_t width) { g726 = {rate, width, true}; }
    void SetVox(int32_t rate, int32_t variant = 0) { vox = {rate, true, variant}; }
    void SetMp2(int32_t rate, int16_t bitrate, int16_t mode) {
        mp2 = {bitrate, mode, rate};
        mp2Set = true;
    }
    void SetOgg(const OggEncoderSettings& settings) { ogg = settings; }
    // Copies the record and clears the copy's WritingVBRHeader: an MP3
    // stream keeps its first frame for the tag only when mp3InfoTag asks.
    void SetLame(const LameSettings& settings);

    CAcmFormatBuffer acm;
    bool acmSet = false;
    G72xSelection g721, g723, g726;
    VoxSelection vox;
    Mp2EncoderSettings mp2;
    bool mp2Set = false;
    OggEncoderSettings ogg;  // MP3 and Ogg Vorbis start from defaults
    LameSettings lame;
    // MP3 streams keep their first frame for the encoder's tag frame, which
    // the host writes over it at the end (CZanthe2::SetMp3InfoTag).
    bool mp3InfoTag = false;
    // The rate converter of both directions: 0 the engine's own, 1 and 2 the
    // band-limited one (high and very-high recipes). Band-limited unless asked:
    // the own converter's images and aliases come through at full level.
    int32_t resampler = 1;
};

}  // namespace qel
