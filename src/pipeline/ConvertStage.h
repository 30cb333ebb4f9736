// The pipelines' PCM conversion step: the engine's own converter, or the
// band-limited one when the selections ask for it. Both take the same calls;
// the choice is made at Prepare, so it holds for a whole stream.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/PcmConvert.h"
#include "pipeline/SoxrConvert.h"
#include "platform/wave_format.h"

namespace qel {

class CConvertStage {
  public:
    CConvertStage() = default;
    virtual ~CConvertStage() = default;
    CConvertStage(const CConvertStage&) = delete;
    CConvertStage& operator=(const CConvertStage&) = delete;

    // 0 the engine's own converter; CSoxrConvert::kHigh or kVeryHigh the
    // band-limited one with that recipe. Takes effect at the next Prepare.
    void SetResampler(int32_t resampler) { m_resampler = resampler; }

    void SetSourceFormat(int32_t rate, int16_t channels, int16_t bits);
    int32_t SetTargetFormat(int32_t rate, int16_t channels, int16_t bits);
    void Prepare();
    int32_t GetOutputSize(int32_t n) const;
    int32_t Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes, int32_t capacity);
    void UpdateFilterHistory(int32_t outputBytes);
    // Ends the stream: writes what the converter still holds (the
    // band-limited one's last samples; the own one holds none). Sized by
    // DrainSize(); returns the bytes written.
    int32_t Drain(uint8_t* output, int32_t capacity);
    int32_t DrainSize() const { return GetOutputSize(0); }

    const WAVEFORMATEX& SourceFormat() const { return m_classic.SourceFormat(); }
    const WAVEFORMATEX& TargetFormat() const { return m_classic.TargetFormat(); }
    bool IsPassThrough() const { return m_classic.IsPassThrough(); }
    // Whether the band-limited converter runs since the last Prepare.
    bool BandLimited() const { return m_band != nullptr && m_bandActive; }

  private:
    int32_t m_resampler = 0;
    bool m_bandActive = false;
    // The own converter also keeps the formats for both.
    CPcmConvert m_classic;
    std::unique_ptr<CSoxrConvert> m_band;
};

}  // namespace qel
