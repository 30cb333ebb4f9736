// Ogg Vorbis in one direction per object: 16-bit PCM into one logical Ogg
// stream, or one Ogg Vorbis stream back into 16-bit PCM. libvorbis does the
// coding, libogg the pages; their headers stay in OggVorbis.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/heap.h"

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
    // Encodes inputBytes bytes of frames. outputBytes is in: the capacity to
    // use (never more than output.size()), out: the bytes written. The output
    // block grows when a page does not fit. Frames that do not fill a chunk
    // of 1024 wait in the adapter for the next call. inputBytes 0 ends the
    // stream. Returns the input bytes consumed.
    int32_t Encode(const int16_t* samples, CHeapBlock& output, int32_t inputBytes, int32_t& outputBytes);
    // Ends the stream if it has not ended, writes its last pages into output
    // (growing it), and releases the library state. Returns the bytes written.
    int32_t CloseEncoder(CHeapBlock& output);

    int32_t OpenDecoder();
    // Decodes Ogg Vorbis bytes into interleaved 16-bit frames written to
    // output from offset 0 (grown as needed). Bytes go to the sync state in
    // whole pieces; with endOfInput the last partial piece goes in too and
    // every input byte is consumed. Returns the input bytes consumed;
    // outputBytes receives the bytes written. A call with endOfInput and no
    // input pulls out what the library state still holds.
    int32_t Decode(const uint8_t* input, CHeapBlock& output, int32_t inputBytes, int32_t& outputBytes,
                   bool endOfInput = false);
    void CloseDecoder();

    // One decoded value as a 16-bit sample: scaled by 32767, truncated toward
    // zero, limited to the 16-bit range (NaN gives 0).
    static int16_t PcmValue(float value);

    int32_t ConversionSize() const { return m_conversionSize; }
    bool Started() const { return m_started; }
    bool StreamEnded() const { return m_ended; }

    int32_t SampleRate = 0;
    int16_t Channels = 0;
    int32_t NominalBitrate = 0;

private:
    struct Library;  // the libogg and libvorbis states
    struct LibraryDeleter {
        void operator()(Library* lib) const;
    };

    struct Writer;   // output block, capacity and bytes written by one call
    // Hands n frames (at most one chunk) to the analysis.
    void FeedChunk(const int16_t* frames, int32_t n);
    void Drain(Writer& out);
    void PullPages(Writer& out);
    void FeedSync(const uint8_t* bytes, int32_t count);
    void ParseHeaders();
    bool FinishHeaders();
    void DropHeaderState();
    bool Pump(CHeapBlock& output, int64_t& written);

    std::unique_ptr<Library, LibraryDeleter> m_lib;
    int32_t m_conversionSize = 4096;
    int32_t m_stagedCount = 0;
    bool m_started = false;
    // Decoder: header packets read so far, packets still to take from the
    // page just paged in, whether that page ends our stream.
    int32_t m_headerPackets = 0;
    bool m_packetsPending = false;
    bool m_pageEnds = false;
    // Encoder: the end-of-stream packet went in; decoder: our stream's last
    // page has been decoded.
    bool m_ended = false;
    // Encoder: a page pulled from the stream state that did not fit (the heap
    // refused to grow the output), handed out first by the next call.
    CHeapBlock m_pendingPage;
    int32_t m_pendingBytes = 0;
    int32_t m_chunkFrames = 0;  // encoder: frames waiting for a whole chunk
};

}  // namespace qel
