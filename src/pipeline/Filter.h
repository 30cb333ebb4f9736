// A single-channel filter on blocks of doubles: a biquad section of one of
// eight kinds, or a 50-tap linear-phase low-pass FIR designed by CRemez.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/Remez.h"
#include "platform/heap.h"

namespace qel {

class CFilter {
public:
    enum Kind : int32_t {
        kNone = 0,
        kLowPass = 1,
        kHighPass = 2,
        kBandPassPeakQ = 3,   // band-pass with peak gain Q
        kBandPass = 4,        // band-pass with 0 dB peak
        kNotch = 5,
        kPeaking = 6,
        kLowShelf = 7,
        kHighShelf = 8,
        kFirLowPass = 9,
    };
    static constexpr int32_t kTaps = 50;
    static constexpr int32_t kHistorySize = kTaps + 100;

    // Allocates taps and history; failure throws.
    CFilter();
    virtual ~CFilter();
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

    // For kFirLowPass: frequency is the upper edge of the pass band, quality
    // the weight of the stop band, the gain has no effect; the history is
    // cleared. When no stop band fits above the pass band, or the design
    // solves nothing, the filter is left without a kind (Kind() is kNone).
    // Allocation failure while designing throws.
    void Design(int32_t kind, double gainDb, double frequency, double sampleRate, double quality);
    // Filters n samples from x into y. Without a designed kind nothing is
    // written.
    void Run(const double* x, double* y, int32_t n);
    // FIR only: Run over n 16-bit samples in place, each output truncated
    // toward zero (the same sums as Run on the samples as doubles), without
    // the double arrays. False, with the samples untouched, when the vector
    // path or its work area is missing.
    bool RunOnSamples(int16_t* samples, int32_t n);
    // FIR only: takes the history for the next block from the end of a block
    // of 16-bit samples (bytes / 2 of them).
    void SetHistory(const int16_t* samples, int32_t bytes);

    // The FIR's output limit: beyond +-32767 an output becomes +-32766.
    static double LimitFirOutput(double y) {
        if (y > 32767.0) return 32766.0;
        if (y < -32767.0) return -32766.0;
        return y;
    }

    int32_t Kind() const { return m_kind; }
    const double* Taps() const { return m_designer.Taps(); }
    // The last kTaps input samples before the next block, oldest first.
    const double* History() const { return m_history.get(); }
    // b0, b1, b2, a1, a2 (divided by a0) and a0.
    double B0() const { return m_b0; }
    double B1() const { return m_b1; }
    double B2() const { return m_b2; }
    double A0() const { return m_a0; }
    double A1() const { return m_a1; }
    double A2() const { return m_a2; }
    // Exchange steps of the last FIR design (0: it fell back to a plain average).
    int32_t DesignSteps() const { return m_designSteps; }
    // The pass band's ripple of the last FIR design: its gain keeps within
    // 1 +- this much.
    double Ripple() const { return m_designer.Deviation(); }
    // How far the last FIR design's gain strays from 1 over its pass band, in
    // dB, measured from the taps (infinite without a FIR design).
    double PassBandErrorDb() const;

private:
    // False when the bands are degenerate or nothing could be solved.
    bool DesignLowPass(double passEdge, double sampleRate, double stopWeight);
    void RunBiquad(const double* x, double* y, int32_t n);
    void RunFir(const double* x, double* y, int32_t n);
    // RunFir over a lane-interleaved copy of the block, into y or, when
    // samples is given, into 16-bit samples; false when AVX or the work area
    // is missing.
    template <typename Sample>
    bool RunFirInterleaved(const Sample* x, double* y, int16_t* samples, int32_t n);

    CRemez m_designer;
    double m_a0 = 0, m_a1 = 0, m_a2 = 0, m_b0 = 0, m_b1 = 0, m_b2 = 0;
    std::unique_ptr<double[]> m_history;
    // Work area of RunFirInterleaved; carries no state.
    CHeapBlock m_lanes;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    int32_t m_kind = kNone;
    int32_t m_designSteps = 0;
    // The pass band of the last FIR design, as a fraction of its rate.
    double m_passEdge = 0;
};

}  // namespace qel
