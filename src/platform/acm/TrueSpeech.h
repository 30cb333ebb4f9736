// The TrueSpeech 8.5 speech format: 32-byte frames of 240 samples at 8000 Hz,
// each frame four subframes of 60 samples. A frame carries eight reflection
// coefficient indices, a long-term (pitch) predictor per subframe and seven
// signed pulses per subframe; the decoder runs the excitation through an
// eighth-order lattice-derived synthesis filter and two post-filters.
//
// CTrueSpeech is the decoder's whole state as a plain value (no heap), so an
// encoder can copy it and try candidates through the same arithmetic the
// decoder uses. One frame runs as:
//
//     CTrueSpeech::Frame f = CTrueSpeech::Frame::Unpack(bytes);
//     state.BeginFrame(f);                       // coefficients of the 4 subframes
//     for (int sf = 0; sf < 4; ++sf) {
//         int16_t pitch[60], pulses[60], excitation[60], speech[60];
//         state.Pitch(f.coarseLag[sf / 2], f.lagCode[sf], pitch);      // const
//         CTrueSpeech::Pulses(f.pulseScale[sf], f.pulsePositions[sf],
//                             f.pulseAmplitudes[sf], pulses);           // static
//         state.PushExcitation(pulses, pitch, excitation);  // history += this subframe
//         state.Synthesize(sf, excitation, speech);          // filter memories move
//     }
//     state.EndFrame();                          // this frame's coefficients become "previous"
//
// DecodeFrame does exactly that. An encoder searching a subframe keeps the
// state fixed and calls Pitch (any lag code, no side effect) and Pulses
// (pure) per candidate; to hear a candidate it copies the state and runs
// PushExcitation + Synthesize on the copy (Synthesize is SynthesisFilter
// followed by PostFilter, both public, when only the unweighted LPC output
// is wanted). Once a subframe is chosen it runs the same two calls on the
// real state, and BeginFrame / EndFrame around each frame.
#pragma once

#include <cstdint>

namespace qel {

namespace truespeech {

inline constexpr int kFrameBytes = 32;
inline constexpr int kFrameSamples = 240;
inline constexpr int kSubframes = 4;
inline constexpr int kSubframeSamples = 60;
inline constexpr int kOrder = 8;
// Past excitation the pitch predictor can reach back into.
inline constexpr int kHistory = 146;
// A lag code that turns the pitch predictor off for the subframe.
inline constexpr uint8_t kNoPitch = 127;
// Lag codes run 0..126 (and kNoPitch): code / 25 adds to the coarse lag,
// code % 25 picks the two-tap filter.
inline constexpr int kPitchFilters = 25;
// The lag behind the coarse lag and the code's step: lag = coarse + code / 25 + kLagBase,
// limited to kHistory - 1.
inline constexpr int kLagBase = 18;
inline constexpr int kPulsesFirstHalf = 3;
inline constexpr int kPulsesSecondHalf = 4;
inline constexpr int kPulses = kPulsesFirstHalf + kPulsesSecondHalf;

// Index widths of the eight reflection coefficients, lowest order first.
inline constexpr int kCodebookBits[kOrder] = {5, 5, 4, 4, 4, 3, 3, 3};

inline constexpr int16_t kReflection0[32] = {
    -32192, -31900, -31538, -31139, -30715, -30242, -29737, -29196,
    -28591, -27934, -27170, -26353, -25471, -24455, -23220, -21806,
    -20086, -18166, -16092, -13876, -11463, -8749,  -5674,  -1901,
    2415,   6858,   10732,  14367,  17913,  21610,  25539,  29621,
};
inline constexpr int16_t kReflection1[32] = {
    -24731, -19093, -14973, -11407, -8168, -5196, -2532, -167,
    2139,   4358,   6482,   8522,   10441, 12280, 14054, 15762,
    17375,  18875,  20294,  21607,  22832, 23971, 25068, 26105,
    27092,  27994,  28830,  29613,  30315, 30960, 31578, 32165,
};
inline constexpr int16_t kReflection2[16] = {
    -26888, -23628, -20667, -17837, -15183, -12596, -10129, -7650,
    -5133,  -2496,  247,    3104,   6273,   9882,   14187,  19808,
};
inline constexpr int16_t kReflection3[16] = {
    -14764, -8462, -4182, -620,  2410,  5183,  7803,  10284,
    12662,  14985, 17311, 19618, 21887, 24144, 26392, 28557,
};
inline constexpr int16_t kReflection4[16] = {
    -21529, -17496, -14308, -11482, -8946, -6700, -4574, -2536,
    -472,   1615,   3767,   6072,   8618,  11659, 15266, 19961,
};
inline constexpr int16_t kReflection5[8] = {-10981, -3794, 1070, 5063, 8800, 12571, 16606, 21381};
inline constexpr int16_t kReflection6[8] = {-19120, -14299, -9856, -5737, -1917, 1874, 6161, 11800};
inline constexpr int16_t kReflection7[8] = {-12560, -6919, -2373, 1606, 5365, 9215, 13679, 19085};

inline constexpr const int16_t* kReflection[kOrder] = {kReflection0, kReflection1, kReflection2,
                                                       kReflection3, kReflection4, kReflection5,
                                                       kReflection6, kReflection7};

// Bandwidth expansion applied to the direct-form coefficients (Q15).
inline constexpr int16_t kExpansion[kOrder] = {32571, 32376, 32182, 31989, 31797, 31606, 31416, 31228};

// The two taps (Q14) of each pitch filter, for the older and the newer sample.
inline constexpr int16_t kPitchTaps[kPitchFilters][2] = {
    {-4817, 21049}, {21745, -6999}, {9760, -4546},  {2518, 11328},  {-4171, 11232},
    {16353, 13113}, {17455, -6402}, {17496, -1569}, {-3535, 17371}, {15792, -2299},
    {20347, -261},  {9901, 3292},   {13250, 1849},  {4798, 17314},  {7135, 7998},
    {529, 1942},    {10987, 5695},  {1293, 14904},  {3358, 3448},   {5391, 13126},
    {14500, 2941},  {11613, 8159},  {6583, 10274},  {3481, 7954},   {6476, 3302},
};

// Pulse amplitudes: a 4-bit scale set picks a row, a 2-bit code one of its
// four signed values.
inline constexpr int16_t kPulseScales[16][4] = {
    {2, 6, -2, -6},          {4, 12, -4, -12},         {6, 18, -6, -18},         {10, 30, -10, -30},
    {16, 48, -16, -48},      {25, 75, -25, -75},       {40, 120, -40, -120},     {64, 192, -64, -192},
    {101, 303, -101, -303},  {161, 483, -161, -483},   {256, 768, -256, -768},   {406, 1218, -406, -1218},
    {645, 1935, -645, -1935}, {1024, 3072, -1024, -3072}, {1625, 4875, -1625, -4875}, {2580, 7740, -2580, -7740},
};

// Post-filter weights (Q15): the zeros' and the poles' powers of the
// weighting factors.
inline constexpr int16_t kPostZeros[kOrder] = {18022, 9912, 5452, 2998, 1649, 907, 499, 274};
inline constexpr int16_t kPostPoles[kOrder] = {24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281};

// The pulse positions of a half subframe (30 slots) are coded as the rank
// of the chosen slots in the enumeration of k-subsets; the weights are the
// binomials C(29 - slot, pulses left - 1), taken by rows 0..3 for 4..1
// pulses left.
constexpr int32_t Binomial(int n, int k) {
    if (k < 0 || n < k) return 0;
    int64_t r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return static_cast<int32_t>(r);
}
constexpr int32_t PositionWeight(int row, int slot) {
    return Binomial(29 - slot, 3 - row);
}

}  // namespace truespeech

class CTrueSpeech {
  public:
    // Every field of one 32-byte frame as its raw code.
    struct Frame {
        uint8_t codebook[truespeech::kOrder];  // index into kReflection[i], kCodebookBits[i] wide
        uint8_t interpolate;                   // 1: the first two subframes blend in the previous coefficients
        uint8_t coarseLag[2];                  // 8 bits each: subframes 0-1 and 2-3
        uint8_t lagCode[truespeech::kSubframes];           // 7 bits; kNoPitch = no pitch
        uint8_t pulseScale[truespeech::kSubframes];        // 4 bits: row of kPulseScales
        uint32_t pulsePositions[truespeech::kSubframes];   // 27 bits: 12 for slots 0-29, 15 for 30-59
        uint16_t pulseAmplitudes[truespeech::kSubframes];  // 14 bits: 7 2-bit codes, first pulse highest

        static Frame Unpack(const uint8_t bytes[truespeech::kFrameBytes]);
        // Fields wider than their code are cut to their width.
        void Pack(uint8_t bytes[truespeech::kFrameBytes]) const;
    };

    // The decoder state of a stream's start: silence behind it.
    CTrueSpeech() = default;

    // Decodes one frame and moves the state on.
    void DecodeFrame(const Frame& frame, int16_t out[truespeech::kFrameSamples]);

    // --- the steps of DecodeFrame ---

    // Reflection coefficients (codebook values, Q15) to the bandwidth-expanded
    // direct-form coefficients of the synthesis filter.
    static void ReflectionToFilter(const int16_t reflection[truespeech::kOrder],
                                   int16_t filter[truespeech::kOrder]);
    // The frame's coefficients for each subframe (from its codebook indices,
    // its interpolation flag and the previous frame's coefficients).
    void BeginFrame(const Frame& frame);
    // The pitch predictor's output for a subframe, read from the excitation
    // history (and from itself where the lag is shorter than a subframe).
    // All zero for kNoPitch (and any code above it). Changes nothing.
    void Pitch(uint8_t coarseLag, uint8_t lagCode, int16_t pitch[truespeech::kSubframeSamples]) const;
    // The seven pulses of a subframe; zero elsewhere. Slot codes that rank
    // past the last subset place fewer pulses.
    static void Pulses(uint8_t scaleSet, uint32_t positions, uint16_t amplitudes,
                       int16_t pulses[truespeech::kSubframeSamples]);
    // Commits a subframe's excitation to the history the next pitch
    // predictions read, and returns the excitation the synthesis filter
    // takes (pulses + pitch, 16-bit). The history holds pitch attenuated by
    // 1/8 plus the pulses.
    void PushExcitation(const int16_t pulses[truespeech::kSubframeSamples],
                        const int16_t pitch[truespeech::kSubframeSamples],
                        int16_t excitation[truespeech::kSubframeSamples]);
    // The LPC synthesis filter of a subframe (its memory moves on); `speech`
    // may be `excitation`.
    void SynthesisFilter(int subframe, const int16_t excitation[truespeech::kSubframeSamples],
                         int16_t speech[truespeech::kSubframeSamples]);
    // The two post-filters and the tilt compensation (their memories move on).
    void PostFilter(int subframe, const int16_t speech[truespeech::kSubframeSamples],
                    int16_t out[truespeech::kSubframeSamples]);
    // SynthesisFilter then PostFilter; `out` may be `excitation`.
    void Synthesize(int subframe, const int16_t excitation[truespeech::kSubframeSamples],
                    int16_t out[truespeech::kSubframeSamples]);
    // The frame's coefficients become the previous ones.
    void EndFrame();

    // --- what the steps read and leave ---

    // Coefficients of a subframe of the current frame (valid after BeginFrame).
    const int16_t* SubframeFilter(int subframe) const { return m_subframeFilter[subframe]; }
    // The current frame's coefficients, before interpolation.
    const int16_t* FrameFilter() const { return m_frameFilter; }
    // The previous frame's coefficients.
    const int16_t* PreviousFilter() const { return m_previousFilter; }
    // Past excitation, oldest first; the newest sample is History()[kHistory - 1].
    const int16_t* History() const { return m_history; }

  private:
    int16_t m_history[truespeech::kHistory] = {};
    int16_t m_frameFilter[truespeech::kOrder] = {};
    int16_t m_previousFilter[truespeech::kOrder] = {};
    int16_t m_subframeFilter[truespeech::kSubframes][truespeech::kOrder] = {};
    // The first reflection coefficient, which sets the tilt compensation.
    int16_t m_tilt = 0;
    // Newest first: the synthesis filter's outputs, the post-filter's inputs
    // and its outputs.
    int16_t m_synthesisMemory[truespeech::kOrder] = {};
    int16_t m_zeroMemory[truespeech::kOrder] = {};
    int16_t m_poleMemory[truespeech::kOrder] = {};
};

}  // namespace qel
