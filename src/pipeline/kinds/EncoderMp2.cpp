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
    // The last values (less than a frame) become one frame, padded with
    // silence, so that the stream holds every sample sent.
    const int32_t chunk = m_encoder.ChunkSamples;
    if (count <= 0 || chunk < 1) return 0;
    CHeapBlock frame;
    if (!frame.Allocate(2 * int64_t{chunk}, true)) return 0;
    std::memcpy(frame.data(), values, 2 * static_cast<size_t>(std::min(count, chunk)));
    int32_t bytes = 0;
    Encode(frame.samples(), chunk, output, bytes);
    return bytes;
}

}  // namespace qel
