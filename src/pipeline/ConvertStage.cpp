/*
 * Forwards each conversion call to one of two converters, picked by a flag that Prepare derives
 * from the requested resampler. Formats are set first, then Prepare copies them to the
 * band-limited converter if that one is chosen; converting and draining follow.
 */
#include "pipeline/ConvertStage.h"

namespace qel {

void CConvertStage::SetSourceFormat(int32_t rate, int16_t channels, int16_t bits) {
    m_classic.SetSourceFormat(rate, channels, bits);
    if (m_band) m_band->SetSourceFormat(rate, channels, bits);
}

int32_t CConvertStage::SetTargetFormat(int32_t rate, int16_t channels, int16_t bits) {
    if (m_band) m_band->SetTargetFormat(rate, channels, bits);
    return m_classic.SetTargetFormat(rate, channels, bits);
}

void CConvertStage::Prepare() {
    // Latched here, so a later SetResampler cannot switch converters in mid-stream.
    m_bandActive = m_resampler == CSoxrConvert::kHigh || m_resampler == CSoxrConvert::kVeryHigh;
    if (!m_bandActive) {
        m_classic.Prepare();
        return;
    }
    // Created on first use and then kept, so it may have missed earlier format calls; the classic
    // converter's formats are therefore replayed below.
    if (!m_band) m_band = std::make_unique<CSoxrConvert>(m_resampler);
    const WAVEFORMATEX& s = m_classic.SourceFormat();
    const WAVEFORMATEX& t = m_classic.TargetFormat();
    m_band->SetSourceFormat(static_cast<int32_t>(s.nSamplesPerSec), static_cast<int16_t>(s.nChannels),
                            static_cast<int16_t>(s.wBitsPerSample));
    m_band->SetTargetFormat(static_cast<int32_t>(t.nSamplesPerSec), static_cast<int16_t>(t.nChannels),
                            static_cast<int16_t>(t.wBitsPerSample));
    // A kept converter may still have the other recipe, for example after a change from kHigh to
    // kVeryHigh.
    m_band->SetQuality(m_resampler);
    m_band->Prepare();
}

int32_t CConvertStage::GetOutputSize(int32_t n) const {
    // The flag is set only in Prepare, which also ensures m_band exists, so no null check is
    // needed.
    return m_bandActive ? m_band->GetOutputSize(n) : m_classic.GetOutputSize(n);
}

int32_t CConvertStage::Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes,
                               int32_t capacity) {
    return m_bandActive ? m_band->Convert(input, output, n, outputBytes, capacity)
                        : m_classic.Convert(input, output, n, outputBytes, capacity);
}

void CConvertStage::UpdateFilterHistory(int32_t outputBytes) {
    if (!m_bandActive) m_classic.UpdateFilterHistory(outputBytes);
}

int32_t CConvertStage::Drain(uint8_t* output, int32_t capacity) {
    if (!m_bandActive) return 0;
    int32_t written = 0;
    // Null input with zero bytes marks the end of the stream.
    m_band->Convert(nullptr, output, 0, written, capacity);
    return written;
}

}  // namespace qel
