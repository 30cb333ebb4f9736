// One conversion stream of the Audio Compression Manager between 16-bit PCM
// and the format of a 180-byte format buffer. The adapter decides what the
// PCM side looks like and wraps the stream calls into one call per block.
#pragma once

#include <cstdint>

#include "platform/acm/acm.h"
#include "platform/output_sink.h"
#include "platform/wave_format.h"

namespace qel {

class CAcmDriver {
  public:
    static constexpr int16_t kClosed = 0;
    static constexpr int16_t kDecode = 1;  // format to PCM
    static constexpr int16_t kEncode = 2;  // PCM to format

    CAcmDriver();
    // Closes a stream still open, so that no stream outlives its adapter.
    virtual ~CAcmDriver();
    CAcmDriver(const CAcmDriver&) = delete;
    CAcmDriver& operator=(const CAcmDriver&) = delete;

    // 1 on success, 0 on failure (a stream already open, or the manager
    // refusing the record). A direction other than 1 or 2 opens nothing and
    // reports success.
    int Open(const CAcmFormatBuffer& format, int16_t direction);
    // Converts whole source blocks of sourceBytes bytes, appending to
    // `destination`. 1 on success, 0 on failure; sourceBytes becomes the
    // bytes used, destinationBytes the bytes appended.
    int Convert(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes,
                int32_t& destinationBytes);
    // As Convert, for the last bytes of a stream: a partial block is
    // converted too (padded with silence when encoding; a short last block
    // decoded where the format allows one).
    int ConvertLast(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes,
                    int32_t& destinationBytes);
    // The destination size the manager reports for n source bytes; 0 while
    // closed or when it reports nothing, -1 when the size does not fit 32 bits.
    int32_t GetOutputSize(int32_t n) const;
    // The manager's result; the state becomes closed.
    MMRESULT Close();

    int16_t State() const { return m_state; }
    const CAcmFormatBuffer& Format() const { return m_format; }
    const WAVEFORMATEX& PcmSide() const { return m_pcm; }

  private:
    int Run(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes, int32_t& destinationBytes,
            uint32_t flags);

    CAcmFormatBuffer m_format;
    WAVEFORMATEX m_pcm{};
    HACMSTREAM m_stream = nullptr;
    int16_t m_state = kClosed;
};

}  // namespace qel
