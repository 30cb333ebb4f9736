#include "pipeline/kinds/DecoderOpus.h"

#include "pipeline/kinds/SinkWriter.h"

namespace qel {

bool CDecoderOpus::Open(const FormatSelections& formats) {
    return m_opus.Open(formats.opus.decodeRate);
}

PcmFormat CDecoderOpus::Format() const {
    return {m_opus.Rate(), static_cast<int16_t>(m_opus.Channels())};
}

int32_t CDecoderOpus::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    return m_opus.Decode(input, n, WriterInto(pcm));
}

int32_t CDecoderOpus::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    return m_opus.Decode(carried, k, WriterInto(pcm));
}

const char* CDecoderOpus::Fault() const {
    return m_opus.Damaged() ? "some bytes could not be read as Ogg Opus pages and packets" : nullptr;
}

}  // namespace qel
