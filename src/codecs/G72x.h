// Adaptive differential PCM of G.726 (which also covers G.721 and G.723):
// 16-bit linear PCM in, codes of 2, 3, 4 or 5 bits out, and back. One object
// codes one direction of one mono stream, a sample per call. Stored streams
// depend on every code, so nothing here may change a single result.
#pragma once

#include <cstdint>

namespace qel {

// The coder's state, named after the variables of G.726.
struct AdpcmState {
    int32_t yl;     // locked (slow) quantizer scale factor
    int16_t yu;     // unlocked (fast) quantizer scale factor
    int16_t dms;    // short-term average of F
    int16_t dml;    // long-term average of F
    int16_t ap;     // speed control between yu and yl
    int16_t a[2];   // pole predictor coefficients
    int16_t b[6];   // zero predictor coefficients
    int16_t pk[2];  // signs of the last two partial reconstructed signals
    int16_t dq[6];  // last six quantized differences, floating format
    int16_t sr[2];  // last two reconstructed signals, floating format
    uint8_t td;     // tone detected (delayed)

    static constexpr AdpcmState Fresh() {
        return AdpcmState{
            34816, 544, 0, 0, 0, {0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0}, {32, 32, 32, 32, 32, 32}, {32, 32}, 0};
    }
    friend bool operator==(const AdpcmState&, const AdpcmState&) = default;
};

class CG72x {
  public:
    CG72x();
    virtual ~CG72x();
    CG72x(const CG72x&) = delete;
    CG72x& operator=(const CG72x&) = delete;

    // Must come before the first sample: the constructor leaves the state unset.
    void Reset();

    // One sample in, its code out (0 .. 2^n - 1). An object keeps to one width
    // and one direction between two Reset calls.
    int Encode2Bit(int sample);
    int Encode3Bit(int sample);
    int Encode4Bit(int sample);
    int Encode5Bit(int sample);
    // One code in (only its low n bits count), the 16-bit sample out.
    int Decode2Bit(int code);
    int Decode3Bit(int code);
    int Decode4Bit(int code);
    int Decode5Bit(int code);

    const AdpcmState& State() const { return *m_state; }

  private:
    template <int N>
    int Encode(int sample);
    template <int N>
    int Decode(int code);

    AdpcmState m_stateData;
    AdpcmState* m_state;
};

}  // namespace qel
