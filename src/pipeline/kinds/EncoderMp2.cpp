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
int32_t CEncoderMp2::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t chunk = m_encoder.ChunkSamples;
    const int32_t frameRoom = m_encoder.MaxFrameBytes();
    int32_t u = 0;
    while (chunk >= 1 && u <= count - chunk) {
        // The library's bit writer wants room beyond the frame it writes: it
        // reports a full buffer (on stderr) when given exactly a frame.
        uint8_t* at = output.Reserve(2 * int64_t{frameRoom});
        if (at == nullptr) break;
        int32_t frame = 0;
        if (m_encoder.Encode(chunk, values + u, at, output.Room(), frame) != 0) break;
        output.Commit(frame);
        u += chunk;
    }
    return u;
}

void CEncoderMp2::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    // Whole frames first (the caller normally carries less than one), then
    // the rest with the encoder's delay drained behind it, so that the stream
    // holds every sample sent.
    const int32_t used = count > 0 ? Encode(values, count, output) : 0;
    if (m_encoder.ChunkSamples < 1) return;
    uint8_t* at = output.Reserve(m_encoder.FinishBytes());
    if (at == nullptr) return;
    int32_t tail = 0;
    m_encoder.Finish(count - used, values + used, at, output.Room(), tail);
    output.Commit(tail);
}

}  // namespace qel
