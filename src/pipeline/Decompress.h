// The decoder pipeline: bytes of the selected format in, 16-bit PCM in the
// host's array format out. It reports how many input bytes it used; the
// engine keeps the rest for the next block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "codecs/AcmDriver.h"
#include "mpeg/MpegXAudioDecoder.h"
#include "codecs/G72x.h"
#include "codecs/Vox.h"
#include "pipeline/CodecId.h"
#include "pipeline/PcmConvert.h"
#include "platform/heap.h"
#include "platform/wave_format.h"
#include "vorbis/OggVorbis.h"

namespace qel {

class CDecompress {
public:
    CDecompress();
    virtual ~CDecompress();
    CDecompress(const CDecompress&) = delete;
    CDecompress& operator=(const CDecompress&) = delete;

    bool Init(int32_t codec, int32_t rate, int32_t channels);
    // Estimate of the PCM bytes Decode makes from n input bytes; -1 when no
    // estimate fits.
    int32_t GetOutputSize(int32_t n) const;
    // Decodes n bytes into `output` (bounded by its size, grown when the
    // decoded block needs more). Returns the input bytes consumed; `samples`
    // receives the 16-bit values written.
    int32_t Decode(const uint8_t* input, int32_t n, CHeapBlock& output, int32_t& samples);
    // End of stream: decodes what the codec and the k carried bytes still
    // hold. Returns the bytes written to `output`; carriedUsed receives how
    // many of the carried bytes it decoded (the engine drops those).
    int32_t Flush(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed);
    void Close();

    void SetAcmFormat(const CAcmFormatBuffer& format);
    void SetAcmExtraBytes(const uint8_t* bytes, int32_t count);
    void SetG721Rate(int32_t rate);
    void SetG723Format(int32_t rate, int32_t width);
    void SetG726Format(int32_t rate, int32_t width);
    void SetVoxRate(int32_t rate);

    int32_t Codec() const { return m_codec; }
    const CAcmFormatBuffer& AcmFormat() const { return m_acmFormat; }
    const CPcmConvert& Converter() const { return m_convert; }
    const CMpegXAudioDecoder* MpegDecoder() const { return m_mpeg.get(); }

private:
    bool FormatSelected(int32_t codec) const;
    // The codec's own expansion of n input bytes into PCM bytes, or -1.
    int64_t CodecExpansion(int64_t n) const;
    // Converts `bytes` bytes of codec PCM from `pcm` into `output` from
    // offset `at`, growing it as needed; returns the bytes written.
    int32_t ConvertOut(const uint8_t* pcm, int32_t bytes, CHeapBlock& output, int32_t at);
    // Takes the rate and channels of the Ogg Vorbis stream being decoded as
    // the converter's source whenever they change.
    void LearnOggFormat();
    int32_t FlushOgg(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed);
    // One call of the MPEG decoder into (out, capacity); true when it was the
    // last the pump needs (unless the decoder stopped with a frame kept).
    using MpegStep = std::function<bool(uint8_t* out, int32_t capacity, int32_t& bytes)>;
    // Runs `step` until the decoder has nothing more for it, converting the
    // frames of each format as that format into `output` (grown as needed).
    // Returns the bytes written to output.
    int32_t PumpMpeg(const MpegStep& step, int64_t room, CHeapBlock& output);
    // Takes the format of the frames the decoder wrote last as the
    // converter's source; true when it changed.
    bool FollowMpegFormat();
    // The code width of the selected G.72x kind (0 for any other kind).
    int32_t G72xWidth() const;
    // Decodes `codes` codes of the G.72x width w, packed from `input`, into
    // `pcm`; returns the samples written.
    int32_t UnpackG72x(const uint8_t* input, int32_t codes, int32_t w, int16_t* pcm);

    int32_t m_codec = kCodecNone;
    CG72x m_g72x;
    CVox m_vox;
    int32_t m_g726Rate = 0, m_g726Width = 0;
    int32_t m_g723Rate = 0, m_g723Width = 0;
    int32_t m_g721Rate = 0;
    std::unique_ptr<CMpegXAudioDecoder> m_mpeg;
    int32_t m_mpegChannels = 0, m_mpegRate = 0;  // of the frames decoded last
    CAcmDriver m_acm;
    CAcmFormatBuffer m_acmFormat;
    int32_t m_oggRate = 0;  // of the stream being decoded
    int16_t m_oggChannels = 0;
    std::unique_ptr<COggVorbis> m_oggDecoder;  // present while Ogg Vorbis is selected
    CHeapBlock m_oggScratch;                   // its decoded PCM, before conversion
    CPcmConvert m_convert;
    int32_t m_voxRate = 0;
    bool m_acmSet = false, m_g721Set = false, m_g723Set = false, m_g726Set = false, m_voxSet = false;
};

}  // namespace qel
