// Ogg Vorbis in one direction per object: 16-bit PCM into one logical Ogg
// stream, or Ogg Vorbis streams (one logical stream after another, each with
// its own headers) back into mono or stereo 16-bit PCM. libvorbis does the
// coding, libogg the pages; their headers stay in OggVorbis.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/output_sink.h"

namespace qel {

class COggVorbis {
public:
    // Every stream carries this serial and this one user comment.
    static constexpr int32_t kSerial = 55555;
    // Samples handed to the analysis per call, bytes handed to the sync state
    // per piece, first bytes taken by the header parse per call.
    static constexpr int32_t kChunkFrames = 1024;
    static constexpr int32_t kPieceBytes = 4096;
    static constexpr int32_t kStageBytes = 8192;
    // One Decode call stops pulling packets once it has written this much;
    // what is left stays in the library state for the next call.
    static constexpr int32_t kDecodeOutputLimit = 1 << 22;

    COggVorbis();
    virtual ~COggVorbis();
    COggVorbis(const COggVorbis&) = delete;
    COggVorbis& operator=(const COggVorbis&) = delete;

    // False when the object could not get its library state (out of memory).
    bool Usable() const { return m_lib != nullptr; }

    // Bit rates in bit/s (0 or negative: not set), quality in thousandths
    // (negative: managed bit rate). Returns 1 with the header pages staged,
    // 0 when the settings are refused.
    int32_t OpenEncoder(int32_t rate, int16_t channels, int32_t nominalBitrate, int32_t minBitrate,
                        int32_t maxBitrate, int32_t quality, int32_t serial = kSerial);
    // Encodes inputBytes bytes of frames, appending the pages to `output`;
    // outputBytes receives the bytes appended. Frames that do not fill a chunk
    // of 1024 wait in the adapter for the next call. inputBytes 0 ends the
    // stream. Returns the input bytes consumed.
    int32_t Encode(const int16_t* samples, COutputSink& output, int32_t inputBytes, int32_t& outputBytes);
    // Ends the stream if it has not ended, appends its last pages to output,
    // and releases the library state. Returns the bytes appended.
    int32_t CloseEncoder(COutputSink& output);

    // Whether libvorbisenc takes this managed set-up (bit/s; 0 or negative:
    // not set), and the nominal bit rates it takes at a rate and channel
    // count when no limit is set ([lo, hi] in bit/s; false when none).
    static bool TakesManaged(int32_t rate, int32_t channels, int32_t nominalBitrate, int32_t minBitrate,
                             int32_t maxBitrate);
    static bool NominalWindow(int32_t rate, int32_t channels, int32_t& lo, int32_t& hi);

    int32_t OpenDecoder();
    // Decodes Ogg Vorbis bytes into interleaved 16-bit frames appended to
    // output. A call stops at the end of a
    // logical stream once it has written frames: each call's frames are of
    // one stream, in the SampleRate and Channels read after the call (a
    // stream of more than two channels is mixed down to stereo). Bytes go to the sync state in
    // whole pieces; with endOfInput the last partial piece goes in too and
    // every input byte is consumed. Returns the input bytes consumed;
    // outputBytes receives the bytes written. A call with endOfInput and no
    // input pulls out what the library state still holds.
    int32_t Decode(const uint8_t* input, COutputSink& output, int32_t inputBytes, int32_t& outputBytes,
                   bool endOfInput = false);
    void CloseDecoder();

    // One decoded value as a 16-bit sample: scaled by 32767, truncated toward
    // zero, limited to the 16-bit range (NaN gives 0).
    static int16_t PcmValue(float value);

    int32_t ConversionSize() const { return m_conversionSize; }
    bool Started() const { return m_started; }
    bool StreamEnded() const { return m_ended; }
    // The last Decode stopped at the end of a logical stream with frames
    // written: what follows (the next chained stream) comes with the next
    // call, even one without new input.
    bool StoppedAtStreamEnd() const { return m_stoppedAtStreamEnd; }

    int32_t SampleRate = 0;
    int16_t Channels = 0;
    int32_t NominalBitrate = 0;

private:
    struct Library;  // the libogg and libvorbis states
    struct LibraryDeleter {
        void operator()(Library* lib) const;
    };

    struct Writer;   // the sink and what one call appended to it
    // Hands n frames (at most one chunk) to the analysis.
    void FeedChunk(const int16_t* frames, int32_t n);
    void Drain(Writer& out);
    void PullPages(Writer& out);
    void FeedSync(const uint8_t* bytes, int32_t count);
    void ParseHeaders();
    bool BeginStream();
    bool TakeHeaderPackets();
    bool FinishHeaders();
    void DropHeaderState();
    void EndStream();
    void SetDownmix(int32_t channels);
    void Downmix(float** pcm, int32_t frames, int16_t* out) const;
    bool Pump(COutputSink& output, int64_t& written);

    std::unique_ptr<Library, LibraryDeleter> m_lib;
    int32_t m_conversionSize = 4096;
    int32_t m_stagedCount = 0;
    bool m_started = false;
    // Decoder: header packets read so far, packets still to take from the
    // page just paged in, whether that page ends our stream.
    int32_t m_headerPackets = 0;
    bool m_packetsPending = false;
    bool m_pageEnds = false;
    // Encoder: the end-of-stream packet went in; decoder: the last logical
    // stream's last page has been decoded and no new stream has begun yet.
    bool m_ended = false;
    // Decoder: the current stream's last frames are out (its end is handled
    // between pages); the page in hand starts the next stream; a stream has
    // ended before (its followers are read from the sync state).
    bool m_streamEndPending = false;
    bool m_nextStreamPage = false;
    bool m_chained = false;
    bool m_stoppedAtStreamEnd = false;
    // Decoder: the stream's own channel count, and for more than two the
    // weights of each channel in the left and right output.
    int32_t m_streamChannels = 0;
    std::vector<float> m_mix;
    // Encoder: a page pulled from the stream state that did not fit (the heap
    // refused to grow the output), handed out first by the next call.
    CHeapBlock m_pendingPage;
    int32_t m_pendingBytes = 0;
    int32_t m_chunkFrames = 0;  // encoder: frames waiting for a whole chunk
};

}  // namespace qel
