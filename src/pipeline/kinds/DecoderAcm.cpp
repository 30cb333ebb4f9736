#include "pipeline/kinds/DecoderAcm.h"

namespace qel {

bool CDecoderAcm::Open(const FormatSelections& formats) {
    if (!formats.acmSet) return false;
    // Every stream decodes to 16-bit PCM (PCM of other widths too); only
    // channels beyond 2 are capped.
    const WAVEFORMATEX wf = formats.acm.Header();
    m_format = {static_cast<int32_t>(wf.nSamplesPerSec), static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels)};
    // 16-bit PCM of one or two channels is already what the pipeline takes.
    const bool asIs = wf.wFormatTag == 1 && wf.wBitsPerSample == 16 && (wf.nChannels == 1 || wf.nChannels == 2) &&
                      wf.nBlockAlign == 2 * wf.nChannels;
    m_pcmFrame = asIs ? 2 * wf.nChannels : 0;
    return m_acm.Open(formats.acm, CAcmDriver::kDecode) != 0;
}

int32_t CDecoderAcm::PcmView(const uint8_t*, int32_t n) const {
    return m_pcmFrame == 0 || n < 0 ? 0 : n - n % m_pcmFrame;
}

int64_t CDecoderAcm::Expansion(int64_t n) const {
    return n > INT32_MAX ? -1 : m_acm.GetOutputSize(static_cast<int32_t>(n));
}

int32_t CDecoderAcm::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    // PCM goes through the stream too, so that a partial frame waits for the
    // rest of its bytes like any partial block.
    const int64_t before = pcm.Size();
    int32_t used = n;
    int32_t made = 0;
    if (!m_acm.Convert(input, pcm, used, made)) return n;
    pcm.Truncate(before + made - made % 2);
    return used;
}

int32_t CDecoderAcm::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    // A shorter last block that the format allows is decoded here.
    if (carried == nullptr || k < 1) return 0;
    const int64_t before = pcm.Size();
    int32_t used = k;
    int32_t made = 0;
    if (!m_acm.ConvertLast(carried, pcm, used, made)) return 0;
    pcm.Truncate(before + made - made % 2);
    return used;
}

}  // namespace qel
