// Converts blocks of linear PCM between two formats like CPcmConvert, with
// the same calls, but changes the rate with libsoxr's band-limited
// resampler instead of linear interpolation. Widths and channels are
// changed exactly as CPcmConvert changes them (widen and mix at the source
// rate, narrow at the target rate). The resampler's own delay is taken out:
// the first output sample stands at the first input sample's instant, and
// an empty block ends the stream with what the resampler still holds, so N
// input frames give round(N * target rate / source rate) output frames
// however the stream was cut into blocks (a length of exactly one half may
// round either way: the library holds the ratio in floating point).
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/PcmConvert.h"
#include "platform/heap.h"
#include "platform/wave_format.h"

struct soxr;

namespace qel {

class CSoxrConvert {
  public:
    // The filter recipes; the numbers are the engine's resampler property.
    static constexpr int32_t kHigh = 1;
    static constexpr int32_t kVeryHigh = 2;

    explicit CSoxrConvert(int32_t quality = kHigh);
    virtual ~CSoxrConvert();
    CSoxrConvert(const CSoxrConvert&) = delete;
    CSoxrConvert& operator=(const CSoxrConvert&) = delete;

    // kVeryHigh selects the very-high recipe, any other value the high one;
    // it takes effect at the next Prepare.
    void SetQuality(int32_t quality);
    int32_t Quality() const { return m_quality; }

    void SetSourceFormat(int32_t rate, int16_t channels, int16_t bits);
    // Returns the target's average bytes per second.
    int32_t SetTargetFormat(int32_t rate, int16_t channels, int16_t bits);
    // Starts a new stream: drops whatever the resampler held and sets it up
    // for the current formats and recipe (kept when they did not change).
    void Prepare();
    // What Convert may write for n input bytes at most, including output
    // held back from earlier calls; n = 0 asks for the end of the stream.
    // -1 when it cannot be sized.
    int32_t GetOutputSize(int32_t n) const;
    // Converts n input bytes and returns n; outputBytes receives the bytes
    // written, whole target frames and never more than `capacity`. When the
    // rate changes, output that does not fit (even with no buffer at all) is
    // held and written first by the next call. n = 0 ends the stream: the
    // resampler's remaining output is written, and further empty calls give
    // what was held; the next block starts a new stream. A trailing partial source frame is
    // ignored; widths other than 8 and 16 bits, channel counts other than 1
    // and 2, and a resampler that could not be set up yield nothing.
    int32_t Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes, int32_t capacity);
    // Nothing to hand over: the resampler keeps its own history. Present so
    // that the pipelines drive both converters alike.
    void UpdateFilterHistory(int32_t) {}

    const WAVEFORMATEX& SourceFormat() const { return m_source; }
    const WAVEFORMATEX& TargetFormat() const { return m_target; }
    bool IsPassThrough() const;
    // False when the formats need the resampler and it could not be set up.
    bool Usable() const;

  private:
    struct SoxrDeleter {
        void operator()(soxr* s) const;
    };

    static WAVEFORMATEX Make(int32_t rate, int16_t channels, int16_t bits);
    bool CanConvert() const;
    bool RateChanges() const { return m_source.nSamplesPerSec != m_target.nSamplesPerSec; }
    // Output frames the resampler may still give once `frames` more input
    // frames have been fed, or -1 when that cannot be sized.
    int64_t MaxRatedFrames(int64_t frames) const;
    // Writes held output into the output first.
    void WritePending(uint8_t*& out, int32_t& room, int32_t& written);
    // Writes 16-bit frames at the target rate (narrowed when the target is
    // 8-bit) into the output, holding what does not fit.
    bool Emit(const uint8_t* pcm, int64_t frames, uint8_t*& out, int32_t& room, int32_t& written);
    // Feeds `frames` 16-bit frames (nullptr: the end of the input) and emits
    // everything the resampler gives for them.
    bool Resample(const int16_t* pcm, int64_t frames, uint8_t*& out, int32_t& room, int32_t& written);

    int32_t m_quality;
    WAVEFORMATEX m_source;
    WAVEFORMATEX m_target;
    // Widening and mixing at the source rate (or the whole conversion when
    // the rate stays), and narrowing at the target rate.
    CPcmConvert m_shape;
    CPcmConvert m_narrow;
    std::unique_ptr<soxr, SoxrDeleter> m_soxr;
    // What the resampler was set up for, so that Prepare keeps its design.
    uint32_t m_soxrFrom = 0, m_soxrTo = 0;
    uint16_t m_soxrChannels = 0;
    int32_t m_soxrQuality = 0;
    // Frames fed to and given by the resampler since the stream began.
    int64_t m_inFrames = 0, m_outFrames = 0;
    // The resampler has been told the input ended; the next block starts a
    // new stream.
    bool m_ended = false;
    // Output that did not fit the caller's buffer, in target bytes.
    CHeapBlock m_pending;
    int64_t m_pendingAt = 0, m_pendingBytes = 0;
    // Work areas kept between calls; they carry no state.
    CHeapBlock m_shaped, m_rated, m_narrowed;
};

}  // namespace qel
