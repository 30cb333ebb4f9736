// 16-bit PCM to an MPEG Audio Layer II stream (MPEG-1 at 32000, 44100 and
// 48000 Hz, MPEG-2 at 16000, 22050 and 24000 Hz), one frame per Encode call.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

class CMp2Encoder {
  public:
    CMp2Encoder();
    virtual ~CMp2Encoder();
    CMp2Encoder(const CMp2Encoder&) = delete;
    CMp2Encoder& operator=(const CMp2Encoder&) = delete;

    // mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono; bitrate in
    // kbit/s. Returns 0 when the stream is open; 2 for an unsupported sample
    // rate, 1 for any other refusal.
    int32_t Open(int32_t rate, int32_t mode, int32_t bitrate);
    // Encodes exactly ChunkSamples values (interleaved unless mono) into one
    // frame of at most `capacity` bytes. Returns 0, or non-zero when nothing
    // was written (no stream, a wrong count, too little room, a library error).
    int32_t Encode(int32_t count, const int16_t* samples, uint8_t* output, int32_t capacity,
                   int32_t& outputBytes);
    // Ends the stream: codes the `count` values left over (fewer than
    // ChunkSamples), then silence enough to push the encoder's delay through,
    // so that the frames hold every sample sent, and then flushes the library.
    // Writes at most `capacity` bytes (FinishBytes() always fit). The stream
    // then starts afresh with the same settings. Returns 0, or non-zero when
    // nothing was written (no stream, a wrong count, too little room, a
    // library error). A stream that was sent nothing gives no bytes.
    int32_t Finish(int32_t count, const int16_t* samples, uint8_t* output, int32_t capacity,
                   int32_t& outputBytes);
    void Close();

    // The longest frame the open stream can produce (0 while idle).
    int32_t MaxFrameBytes() const { return m_maxFrameBytes; }
    // The most that Finish writes.
    int32_t FinishBytes() const { return 3 * m_maxFrameBytes; }

    // 1152 for mono, 2304 otherwise; 0 while no stream is open.
    int32_t ChunkSamples = 0;

  private:
    struct Stream;
    struct StreamDeleter {
        void operator()(Stream* s) const;
    };

    int32_t m_outputSize = 0;
    int32_t m_maxFrameBytes = 0;
    int32_t m_rate = 0, m_mode = 0, m_bitrate = 0;
    bool m_sent = false;  // samples went in since the stream started
    std::unique_ptr<Stream, StreamDeleter> m_stream;
};

}  // namespace qel
