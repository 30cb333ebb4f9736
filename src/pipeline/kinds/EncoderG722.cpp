#include "pipeline/kinds/EncoderG722.h"

namespace qel {

bool CEncoderG722::Open(const FormatSelections& formats, PcmFormat& input) {
    if (!formats.g722.set) return false;
    input = {CG722::kRate, 1};
    return m_g722.OpenEncoder(formats.g722.bitrate);
}

int32_t CEncoderG722::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    // A pair of samples to an octet; an odd last one waits for its partner.
    const int32_t pairs = count / 2;
    if (pairs == 0) return 0;
    uint8_t* out = output.Reserve(pairs);
    if (out == nullptr) return 0;
    m_g722.Encode(values, pairs, out);
    output.Commit(pairs);
    return 2 * pairs;
}

void CEncoderG722::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t used = count > 1 ? Encode(values, count, output) : 0;
    if (used >= count) return;
    // The last sample's partner is silence.
    const int16_t pair[2] = {values[used], 0};
    if (uint8_t* out = output.Reserve(1)) {
        m_g722.Encode(pair, 1, out);
        output.Commit(1);
    }
}

}  // namespace qel
