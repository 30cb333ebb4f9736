/*
 * Turns 12-bit samples into 4-bit codes and back, carrying a predicted value and a step index from
 * call to call. The encoder runs each code through the decoder, so both ends move through the same
 * states.
 */
#include "codecs/Vox.h"

namespace qel {

namespace {

constexpr int16_t kSteps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,
                                55,  60,  66,  73,  80,  88,  97,  107, 118, 130, 143, 157,  173,
                                190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544,  598,
                                658, 724, 796, 876, 963, 1060, 1166, 1282, 1408, 1552};
static_assert(kSteps[47] == 1408);

constexpr int8_t kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

int16_t CVox::DecodeNibble(int code) {
    const int step = kSteps[m_index];
    // Each quotient is truncated on its own; at step 16, code 0 still gives 2 and code 7 gives 2 +
    // 4 + 8 + 16 = 30.
    int diff = step / 8;
    if (code & 1) diff += step / 4;
    if (code & 2) diff += step / 2;
    if (code & 4) diff += step;
    if (code & 8) diff = -diff;
    // The previous value decays by 1/32 before the difference is added.
    int value = m_predicted - m_predicted / 32 + diff;
    value = value < -2048 ? -2048 : (value > 2047 ? 2047 : value);
    m_predicted = static_cast<int16_t>(value);
    const int index = m_index + kIndexShift[code & 7];
    // Keeps the index inside kSteps: code 7 at index 47 would reach 55.
    m_index = static_cast<int16_t>(index < 0 ? 0 : (index > 48 ? 48 : index));
    return m_predicted;
}

int CVox::EncodeSample(int16_t sample) {
    const int step = kSteps[m_index];
    int d = static_cast<int16_t>(sample - m_predicted);
    int code = 0;
    if (d < 0) {
        code = 8;
        d = -d;
    }
    // At step 16, a difference of 30 leaves 14, then 6, and becomes code 7.
    if (d >= step) {
        code |= 4;
        d -= step;
    }
    if (d >= step / 2) {
        code |= 2;
        d -= step / 2;
    }
    if (d >= step / 4) code |= 1;
    DecodeNibble(code);
    return code;
}

}  // namespace qel
