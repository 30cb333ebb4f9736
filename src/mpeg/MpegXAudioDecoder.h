// MPEG audio (Layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5) to
// interleaved 16-bit PCM. Bytes are fed to the frame decoder in pieces of
// 1024 and every frame the decoder can complete comes out whole. The format
// follows the frames: one call never mixes frames of two formats, and the
// members below describe the frames the last call wrote.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/heap.h"
#include "platform/mpegaudio/mpeg_audio.h"

namespace qel {

class CMpegXAudioDecoder {
  public:
    CMpegXAudioDecoder();
    virtual ~CMpegXAudioDecoder();
    CMpegXAudioDecoder(const CMpegXAudioDecoder&) = delete;
    CMpegXAudioDecoder& operator=(const CMpegXAudioDecoder&) = delete;

    // True when the decoder's input is open and ready to be fed.
    bool Open();
    // Feeds `inputBytes` bytes and writes the frames decoded into `output`,
    // never more than `capacity` bytes; outputBytes receives the bytes
    // written. A frame that does not fit, or whose rate or channel count
    // differs from the frames already written by this call, is kept and
    // written first by the next call, and feeding stops there. Returns the
    // bytes consumed: all of them with flushPartial, else those of the whole
    // 1024-byte pieces (fewer when a frame was kept).
    int32_t Decode(const uint8_t* input, int32_t inputBytes, uint8_t* output, int32_t capacity,
                   int32_t& outputBytes, bool flushPartial);
    // End of the stream for now: writes the frames the decoder held back
    // waiting for a following header (a stream's only frame), within
    // `capacity` like Decode. Decoding may go on afterwards.
    void Finish(uint8_t* output, int32_t capacity, int32_t& outputBytes);
    void Close();

    // Bytes of a decoded frame that the last call could not write.
    int32_t PendingBytes() const { return m_pendingBytes; }
    // True when the last call stopped feeding with a frame kept: its output
    // was full, or (FormatChanged) the kept frame starts a new format.
    bool Stopped() const { return m_stopped; }
    bool FormatChanged() const { return m_formatChanged; }

    // The frames written last: their channel count and rate, the stream's
    // bit rate (kbit/s), MPEG version and layer; 0 before the first frame.
    int32_t Channels = 0;
    int32_t SampleRate = 0;
    int32_t Bitrate = 0;
    int32_t Level = 0;  // 1 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int32_t Layer = 0;

  private:
    struct DecoderDeleter {
        void operator()(mpegaudio::Decoder* d) const { mpegaudio::DeleteDecoder(d); }
    };

    // Writes every frame the decoder can complete now. False when a frame
    // did not fit (it is kept in m_pending).
    bool WriteFrames(uint8_t* output, int32_t capacity, int32_t& outputBytes);

    struct FrameFormat {
        int32_t channels = 0, rate = 0, bitrate = 0, level = 0, layer = 0;
    };
    FrameFormat CurrentFrameFormat() const;
    void Adopt(const FrameFormat& f);

    std::unique_ptr<mpegaudio::Decoder, DecoderDeleter> m_context;
    CHeapBlock m_pending;
    int32_t m_pendingBytes = 0;
    FrameFormat m_pendingFormat;
    bool m_stopped = false;
    bool m_formatChanged = false;
};

}  // namespace qel
