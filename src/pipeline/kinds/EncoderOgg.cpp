#include "pipeline/kinds/EncoderOgg.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {

bool CEncoderOgg::Open(const FormatSelections& formats, PcmFormat& input) {
    const OggEncoderSettings& s = formats.ogg;
    m_ogg.reset(new (std::nothrow) COggVorbis);
    if (!m_ogg || !m_ogg->Usable()) return false;
    input = {s.rate, s.channels};
    const int32_t serial = COggVorbis::kSerial + m_streams++;
    return m_ogg->OpenEncoder(s.rate, s.channels, s.nominal, s.minimum, s.maximum, s.quality, serial) != 0;
}

int32_t CEncoderOgg::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    if (!m_ogg) return count;
    int32_t bytes = 0;
    return m_ogg->Encode(values, output, 2 * count, bytes) / 2;
}

void CEncoderOgg::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    if (!m_ogg) return;
    // Values carried after a call whose output could not grow go in first;
    // then an empty call to the library ends the stream.
    int32_t bytes = 0;
    if (count > 0) m_ogg->Encode(values, output, 2 * count, bytes);
    m_ogg->Encode(nullptr, output, 0, bytes);
}

void CEncoderOgg::Close() {
    if (!m_ogg) return;
    // The closing pages of a stream the host did not end are dropped.
    CHeapBlock scratch;
    CBlockSink dropped(scratch);
    m_ogg->CloseEncoder(dropped);
    m_ogg.reset();
}

}  // namespace qel
