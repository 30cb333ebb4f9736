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

int32_t CEncoderOgg::Encode(const int16_t* values, int32_t count, CHeapBlock& output, int32_t& bytes) {
    if (!m_ogg) return count;
    bytes = output.capacity32();
    return m_ogg->Encode(values, output, 2 * count, bytes) / 2;
}

int32_t CEncoderOgg::Finish(const int16_t* values, int32_t count, CHeapBlock& output) {
    if (!m_ogg) return 0;
    // Values carried after a call whose output could not grow go in first;
    // then an empty call to the library ends the stream.
    int32_t head = 0;
    if (count > 0) {
        head = output.capacity32();
        m_ogg->Encode(values, output, 2 * count, head);
    }
    int32_t bytes = 0;
    if (head == 0) {
        bytes = output.capacity32();
        m_ogg->Encode(nullptr, output, 0, bytes);
        return bytes;
    }
    CHeapBlock tail;
    if (!tail.Allocate(100000)) return head;
    bytes = tail.capacity32();
    m_ogg->Encode(nullptr, tail, 0, bytes);
    if (bytes > 0 && output.Grow(int64_t{head} + bytes)) {
        std::memcpy(output.data() + head, tail.data(), static_cast<size_t>(bytes));
        return head + bytes;
    }
    return head;
}

void CEncoderOgg::Close() {
    if (!m_ogg) return;
    // The closing pages of a stream the host did not end are dropped.
    CHeapBlock scratch;
    m_ogg->CloseEncoder(scratch);
    m_ogg.reset();
}

}  // namespace qel
