// The encoder pipeline: blocks of 16-bit PCM in the host's array format in,
// bytes of the selected format out. Values the codec cannot use yet (a partial
// frame, a partial code group) are carried in front of the next block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelzanthe2/LameSettings.h"
#include "codecs/AcmDriver.h"
#include "mpeg/Mp2Encoder.h"
#include "codecs/G72x.h"
#include "codecs/Vox.h"
#include "pipeline/CodecId.h"
#include "pipeline/PcmConvert.h"
#include "platform/heap.h"
#include "platform/wave_format.h"
#include "vorbis/OggVorbis.h"

namespace qel {

class CMp3Encoder;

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

class CCompress {
public:
    CCompress();
    virtual ~CCompress();
    CCompress(const CCompress&) = delete;
    CCompress& operator=(const CCompress&) = delete;

    // Selects codec `codec` for PCM at (rate, channels). False when the set-up
    // failed (unusable formats, a format never selected, the codec refusing).
    bool Init(int32_t codec, int32_t rate, int32_t channels);
    // Estimate of what Encode writes for `bytes` input bytes; -1 when no
    // estimate fits (the caller then does not size a buffer from it).
    int32_t GetOutputSize(int32_t bytes) const;
    // Encodes `count` samples. Bytes go to `output` from offset 0, bounded by
    // its size; a codec that needs more may grow it. Returns the converted
    // values consumed; the rest are carried.
    int32_t Encode(const int16_t* samples, int32_t count, CHeapBlock& output, int32_t& bytes);
    // End of stream: what the codec still holds, written to `output`. Returns
    // the bytes written.
    int32_t Flush(CHeapBlock& output);
    void Close();

    // Format selection (stored only).
    void SetAcmFormat(const CAcmFormatBuffer& format);
    void SetAcmExtraBytes(const uint8_t* bytes, int32_t count);
    void SetG721Rate(int32_t rate);
    void SetG723Format(int32_t rate, int32_t width);
    void SetG726Format(int32_t rate, int32_t width);
    void SetVoxRate(int32_t rate);
    void SetMp2Format(int32_t rate, int16_t bitrate, int16_t mode);
    void SetOggFormat(int32_t rate, int16_t channels, int32_t nominal, int32_t minimum, int32_t maximum,
                      int16_t quality);
    // Copies the record and clears the copy's WritingVBRHeader: the MP3
    // stream keeps its first frame for a tag only when SetMp3InfoTag asks.
    void SetLameSettings(const LameSettings& settings);
    // From the next Init on, MP3 streams keep their first frame for the
    // encoder's tag frame, which each flush hands to Mp3InfoTag.
    void SetMp3InfoTag(bool wanted) { m_mp3InfoTagWanted = wanted; }
    bool Mp3InfoTagWanted() const { return m_mp3InfoTagWanted; }
    // The tag frame of the MP3 stream the last flush ended; empty when none.
    const std::vector<uint8_t>& Mp3InfoTag() const { return m_mp3InfoTag; }

    int32_t Codec() const { return m_codec; }
    int32_t CarriedCount() const { return m_carriedCount; }
    const LameSettings& Lame() const { return m_lame; }
    const OggEncoderSettings& Ogg() const { return m_ogg; }
    const Mp2EncoderSettings& Mp2() const { return m_mp2; }
    const CAcmFormatBuffer& AcmFormat() const { return m_acmFormat; }
    const CPcmConvert& Converter() const { return m_convert; }
    const CMp2Encoder& Mp2Encoder() const { return m_mp2Encoder; }

private:
    // Runs the codec on g converted values; returns the values consumed.
    int32_t RunCodec(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes);
    // Hands values to the MP3 encoder in chunks of at most its chunk size,
    // behind `bytes` in output; whole chunks only unless `tail`.
    int32_t EncodeMp3(const int16_t* values, int32_t count, bool tail, CHeapBlock& output, int32_t& bytes);
    void KeepCarried(const int16_t* values, int32_t count);
    int32_t FlushOgg(CHeapBlock& output);
    // The code width of the selected G.72x kind (0 for any other kind).
    int32_t G72xWidth() const;
    int32_t PackG72x(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes);
    int32_t PackVox(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes);
    // End of stream for G.72x and VOX: codes the carried values, the last
    // byte filled up with the codes of silence.
    int32_t FlushPacked(CHeapBlock& output);
    bool FormatSelected(int32_t codec) const;
    int32_t EncodeMp2(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes);

    int32_t m_g726Rate = 0, m_g726Width = 0;
    int32_t m_g723Rate = 0, m_g723Width = 0;
    int32_t m_g721Rate = 0;
    OggEncoderSettings m_ogg;
    std::unique_ptr<COggVorbis> m_oggEncoder;  // created by Init for Ogg Vorbis
    LameSettings m_lame;
    Mp2EncoderSettings m_mp2;
    CAcmFormatBuffer m_acmFormat;
    int32_t m_codec = kCodecNone;
    std::unique_ptr<CMp3Encoder> m_mp3;
    CMp2Encoder m_mp2Encoder;
    CG72x m_g72x;
    CVox m_vox;
    CPcmConvert m_convert;
    int32_t m_voxRate = 0;
    CAcmDriver m_acm;
    // Which selections were made: a kind selected before its format was
    // recorded fails its set-up instead of running on unset values.
    bool m_acmSet = false, m_g721Set = false, m_g723Set = false, m_g726Set = false, m_voxSet = false,
         m_mp2Set = false;
    int32_t m_carriedCount = 0;
    CHeapBlock m_carried;
    bool m_mp3InfoTagWanted = false;
    std::vector<uint8_t> m_mp3InfoTag;
    // Host values of a frame that a block ended inside (stereo arrays).
    int16_t m_partialFrame[2] = {0, 0};
    int32_t m_partialCount = 0;
};

}  // namespace qel
