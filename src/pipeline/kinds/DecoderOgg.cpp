#include "pipeline/kinds/DecoderOgg.h"

#include <new>

namespace qel {

bool CDecoderOgg::Open(const FormatSelections&) {
    m_format = {};
    m_finishing = false;
    m_ogg.reset(new (std::nothrow) COggVorbis);
    return m_ogg && m_ogg->Usable() && m_ogg->OpenDecoder() != 0;
}

void CDecoderOgg::Close() {
    if (!m_ogg) return;
    m_ogg->CloseDecoder();
    m_ogg.reset();
}

void CDecoderOgg::Learn() {
    // The format of the stream being decoded: chained streams may each have
    // their own.
    if (m_ogg->SampleRate <= 0 || m_ogg->Channels <= 0) return;
    m_format = {m_ogg->SampleRate, m_ogg->Channels};
}

int32_t CDecoderOgg::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    if (!m_ogg) return n;
    int32_t made = 0;
    const int32_t used = m_ogg->Decode(input, pcm, n, made);
    Learn();
    return used;
}

int32_t CDecoderOgg::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    if (!m_ogg) return 0;
    // The carried bytes are the stream's last pages (less than a piece):
    // they go in whole on the first call; later calls pull out what the
    // library state still holds.
    int32_t made = 0;
    int32_t used = 0;
    if (!m_finishing)
        used = m_ogg->Decode(carried, pcm, carried ? k : 0, made, true);
    else
        m_ogg->Decode(nullptr, pcm, 0, made, true);
    Learn();
    m_finishing = made > 0;
    return used;
}

}  // namespace qel
