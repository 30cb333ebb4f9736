#include "pipeline/kinds/EncoderAcm.h"

#include <cstdint>

namespace qel {

bool CEncoderAcm::Open(const FormatSelections& formats, PcmFormat& input) {
    if (!formats.acmSet) return false;
    const WAVEFORMATEX wf = formats.acm.Header();
    input = {static_cast<int32_t>(wf.nSamplesPerSec), static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels)};
    return m_acm.Open(formats.acm, CAcmDriver::kEncode) != 0;
}

int64_t CEncoderAcm::OutputSize(int64_t pcmBytes) const {
    return pcmBytes > INT32_MAX ? -1 : m_acm.GetOutputSize(static_cast<int32_t>(pcmBytes));
}

int32_t CEncoderAcm::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    int32_t used = 2 * count;
    int32_t made = 0;
    if (!m_acm.Convert(reinterpret_cast<const uint8_t*>(values), output, used, made)) return count;
    return used / 2;
}

void CEncoderAcm::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    // The carried partial block, padded with silence to a whole one.
    int32_t used = 2 * count;
    int32_t made = 0;
    if (count > 0) m_acm.ConvertLast(reinterpret_cast<const uint8_t*>(values), output, used, made);
}

}  // namespace qel
