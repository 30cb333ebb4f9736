// The 4-bit adaptive PCM of VOX files: 12-bit samples in, 4-bit codes out,
// and back. One object codes one direction of one mono stream.
#pragma once

#include <cstdint>

namespace qel {

class CVox {
public:
    CVox() = default;
    virtual ~CVox() = default;

    void Reset() {
        m_predicted = 0;
        m_index = 0;
    }
    // A 12-bit sample in, its code in the low 4 bits out. The state moves on
    // exactly as the decoder's will.
    int EncodeSample(int16_t sample);
    // A code in (only its low 4 bits count), the 12-bit value out.
    int16_t DecodeNibble(int code);

    int16_t Predicted() const { return m_predicted; }
    int16_t StepIndex() const { return m_index; }

private:
    int16_t m_predicted = 0;
    int16_t m_index = 0;
};

}  // namespace qel
