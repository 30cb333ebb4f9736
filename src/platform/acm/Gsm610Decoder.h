// GSM 06.10 full-rate speech decoding in the WAV packing (65-byte blocks of
// two frames, parameters packed least significant bit first), written from
// the standard's description of the decoder. The arithmetic is the
// standard's 16-bit arithmetic; saturation is left out only where the ranges
// of the decoded parameters prove that it cannot occur (checked at compile
// time in the source), so every block decodes to the reference samples.
#pragma once

#include <cstdint>

namespace qel {

class CGsm610Decoder {
  public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kBlockBytes = 65;
    static constexpr int kBlockSamples = 2 * kFrameSamples;

    // The parameters of one frame, as the standard names them.
    struct Frame {
        uint8_t LARc[8];    // log area ratios
        uint8_t Nc[4];      // long-term lags
        uint8_t bc[4];      // long-term gains
        uint8_t Mc[4];      // RPE grid positions
        uint8_t xmaxc[4];   // block amplitudes
        uint8_t xMc[4][13]; // RPE pulses
    };

    CGsm610Decoder() { Reset(); }
    virtual ~CGsm610Decoder() = default;

    // The state of a new stream.
    void Reset();
    // One block: 65 bytes in, 320 samples out. The filter state runs on into
    // the next block.
    void DecodeBlock(const uint8_t* block, int16_t* pcm);
    void DecodeFrame(const Frame& frame, int16_t* pcm);
    // The two frames of a block.
    static void Unpack(const uint8_t* block, Frame& first, Frame& second);
    // For tests: the filters' vector forms (where the processor has them) or
    // their plain ones, for every decoder of the process. Returns
    // whether the vector form was in use. Not for use while decoding.
    static bool UseVectorFilter(bool on);

  private:
    // The decoder's memory, named after the standard's variables.
    struct State {
        int16_t drp[120 + 40];  // reconstructed long-term residual, 120 past samples first
        int16_t LARpp[2][8];    // decoded log area ratios of this frame and the last
        int j;                  // which LARpp row is this frame's
        int nrp;                // last valid long-term lag
        int16_t v[9];           // short-term synthesis filter memory
        int16_t msr;            // de-emphasis memory
    };

    void LongTermSynthesis(int Nc, int bc, const int16_t* erp);
    void ShortTermSynthesis(const uint8_t* LARc, const int16_t* wt, int16_t* sr);
    // The short-term synthesis filter over `count` samples, each then
    // post-processed.
    void Filter(const int16_t* rp, int count, const int16_t* wt, int16_t* sr);

    State m_state;
};

}  // namespace qel
