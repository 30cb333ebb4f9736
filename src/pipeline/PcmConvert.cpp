#include "pipeline/PcmConvert.h"

#include <algorithm>
#include <cstring>

#include "platform/heap.h"

namespace qel {

CPcmConvert::CPcmConvert() : m_source(Make(44100, 2, 16)), m_target(Make(44100, 2, 16)) { Prepare(); }

CPcmConvert::~CPcmConvert() = default;

WAVEFORMATEX CPcmConvert::Make(int32_t rate, int16_t channels, int16_t bits) {
    if (channels > 2) channels = 2;
    bits = std::clamp<int16_t>(bits, 8, 16);
    return MakePcmFormat(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), static_cast<uint16_t>(bits));
}

void CPcmConvert::SetSourceFormat(int32_t rate, int16_t channels, int16_t bits) {
    m_source = Make(rate, channels, bits);
}

int32_t CPcmConvert::SetTargetFormat(int32_t rate, int16_t channels, int16_t bits) {
    m_target = Make(rate, channels, bits);
    return static_cast<int32_t>(m_target.nAvgBytesPerSec);
}

void CPcmConvert::Prepare() { m_firstBlock = true; }

bool CPcmConvert::IsPassThrough() const {
    return m_source.nChannels == m_target.nChannels && m_source.nSamplesPerSec == m_target.nSamplesPerSec &&
           m_source.wBitsPerSample == m_target.wBitsPerSample;
}

int32_t CPcmConvert::GetOutputSize(int32_t n) const {
    if (m_source.nAvgBytesPerSec == m_target.nAvgBytesPerSec) return n;
    const int32_t m = MulDiv(n, static_cast<int32_t>(m_target.nAvgBytesPerSec),
                             static_cast<int32_t>(m_source.nAvgBytesPerSec));
    if (m < 0 || m_target.nBlockAlign == 0) return -1;
    const int64_t r = int64_t{m_target.nBlockAlign} * (m / m_target.nBlockAlign) + 10;
    return r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

int32_t CPcmConvert::Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes,
                             int32_t capacity) {
    outputBytes = 0;
    if (n < 1) return 0;
    if (IsPassThrough()) {
        const int32_t len = std::min(n, capacity);
        if (len > 0) std::memcpy(output, input, static_cast<size_t>(len));
        outputBytes = std::max(len, 0);
        return n;
    }
    m_firstBlock = false;
    return n;
}

void CPcmConvert::UpdateFilterHistory(int32_t) {}

}  // namespace qel
