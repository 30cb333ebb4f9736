#include "pipeline/kinds/DecoderFlac.h"

#include "pipeline/kinds/SinkWriter.h"

namespace qel {

bool CDecoderFlac::Open(const FormatSelections&) {
    return m_flac.Open();
}

PcmFormat CDecoderFlac::Format() const {
    return {m_flac.Rate(), static_cast<int16_t>(m_flac.Channels())};
}

int32_t CDecoderFlac::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    return m_flac.Decode(input, n, WriterInto(pcm), false);
}

int32_t CDecoderFlac::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    return m_flac.Decode(carried, k, WriterInto(pcm), true);
}

const char* CDecoderFlac::Fault() const {
    if (m_flac.Md5Mismatch()) return "the decoded samples do not match the stream's MD5 signature";
    if (m_flac.Damaged()) return "the bytes are not a FLAC stream, or its header is damaged";
    return nullptr;
}

}  // namespace qel
