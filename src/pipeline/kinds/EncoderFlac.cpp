#include "pipeline/kinds/EncoderFlac.h"

#include "pipeline/CodecId.h"
#include "pipeline/kinds/SinkWriter.h"

namespace qel {

bool CEncoderFlac::Open(const FormatSelections& formats, PcmFormat& input) {
    const FlacSelection& s = formats.flac;
    if (!s.set || !IsUsablePcmFormat(s.rate, s.channels) ||
        !CFlacEncoder::Accepts(s.rate, s.channels, s.level, s.blockSize))
        return false;
    m_rate = s.rate;
    m_channels = s.channels;
    m_level = s.level;
    m_blockSize = s.blockSize;
    m_started = m_failed = false;
    input = {s.rate, s.channels};
    return true;
}

bool CEncoderFlac::Start(COutputSink& output) {
    if (!m_started && !m_failed) {
        m_started = m_flac.Open(m_rate, m_channels, m_level, m_blockSize, WriterInto(output));
        m_failed = !m_started;
    }
    return m_started;
}

int32_t CEncoderFlac::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t frames = count / m_channels;
    // A failed library takes the values and gives nothing.
    if (!Start(output)) return count;
    if (frames > 0 && !m_flac.Encode(values, frames, WriterInto(output))) m_failed = true;
    return frames * m_channels;
}

void CEncoderFlac::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    if (!Start(output)) return;
    // A half frame left by the host is completed with silence.
    const int32_t whole = count - count % m_channels;
    if (whole > 0) m_flac.Encode(values, whole / m_channels, WriterInto(output));
    if (whole < count) {
        const int16_t frame[2] = {values[whole], 0};
        m_flac.Encode(frame, 1, WriterInto(output));
    }
    m_header.clear();
    if (m_flac.Finish(WriterInto(output))) m_header = m_flac.FinishedHeader();
    m_started = false;
}

}  // namespace qel
