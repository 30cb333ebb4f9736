#include "pipeline/kinds/EncoderMp2.h"

#include <algorithm>
#include <cstring>

namespace qel {

bool CEncoderMp2::Open(const FormatSelections& formats, PcmFormat& input) {
    if (!formats.mp2Set) return false;
    // The channel/mode number: 1 mono, 2 stereo, 3 joint stereo, 4 dual
    // channel; anything else codes mono. The converter feeds the channel
    // count the mode codes, so that a mono mode never receives interleaved
    // pairs.
    int32_t mode = 3;
    switch (formats.mp2.mode) {
        case 2: mode = 0; break;
        case 3: mode = 1; break;
        case 4: mode = 2; break;
        default: break;
    }
    input = {formats.mp2.rate, static_cast<int16_t>(mode == 3 ? 1 : 2)};
    return m_encoder.Open(formats.mp2.rate, mode, int32_t{formats.mp2.bitrate}) == 0;
}

// Whole frames only; the rest (less than a frame) is carried.
int32_t CEncoderMp2::Encode(const int16_t* values, int32_t count, CHeapBlock& output, int32_t& bytes) {
    const int32_t chunk = m_encoder.ChunkSamples;
    const int32_t frameRoom = m_encoder.MaxFrameBytes();
    int32_t u = 0;
    while (chunk >= 1 && u <= count - chunk) {
        const int64_t need = int64_t{bytes} + frameRoom;
        if (need > static_cast<int64_t>(output.size()) &&
            !output.Grow(std::max<int64_t>(need, 2 * static_cast<int64_t>(output.size()))))
            break;
        int32_t frame = 0;
        if (m_encoder.Encode(chunk, values + u, output.data() + bytes, output.capacity32() - bytes, frame) != 0)
            break;
        bytes += frame;
        u += chunk;
    }
    return u;
}

int32_t CEncoderMp2::Finish(const int16_t* values, int32_t count, CHeapBlock& output) {
    // Whole frames first (the caller normally carries less than one), then
    // the rest with the encoder's delay drained behind it, so that the stream
    // holds every sample sent.
    int32_t bytes = 0;
    const int32_t used = count > 0 ? Encode(values, count, output, bytes) : 0;
    if (m_encoder.ChunkSamples < 1) return bytes;
    const int64_t need = int64_t{bytes} + m_encoder.FinishBytes();
    if (need > static_cast<int64_t>(output.size()) && !output.Grow(need)) return bytes;
    int32_t tail = 0;
    m_encoder.Finish(count - used, values + used, output.data() + bytes, output.capacity32() - bytes, tail);
    return bytes + tail;
}

}  // namespace qel
