#include "pipeline/kinds/EncoderOpus.h"

#include "pipeline/CodecId.h"
#include "pipeline/kinds/SinkWriter.h"

namespace qel {

bool CEncoderOpus::Open(const FormatSelections& formats, PcmFormat& input) {
    const OpusSelection& s = formats.opus;
    if (!s.set || !IsUsablePcmFormat(s.rate, s.channels)) return false;
    // Every rate goes in as it is: the library converts what Opus does not
    // code (to 48 kHz) and the header keeps the original for decoders.
    const int32_t rate = s.rate;
    OpusEncoderOptions o;
    o.bitrate = s.bitrate;
    o.complexity = s.complexity;
    o.application = s.application;
    o.frameMicroseconds = s.frameMicroseconds;
    o.vbr = s.vbr;
    m_channels = s.channels;
    input = {rate, s.channels};
    return m_opus.Open(rate, s.channels, o, kSerial + m_streams++);
}

int32_t CEncoderOpus::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t frames = count / m_channels;
    if (frames > 0) m_opus.Encode(values, frames, WriterInto(output));
    return frames * m_channels;
}

void CEncoderOpus::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t whole = count - count % m_channels;
    if (whole > 0) m_opus.Encode(values, whole / m_channels, WriterInto(output));
    if (whole < count) {
        // A half frame left by the host is completed with silence.
        const int16_t frame[2] = {values[whole], 0};
        m_opus.Encode(frame, 1, WriterInto(output));
    }
    m_opus.Finish(WriterInto(output));
}

}  // namespace qel
