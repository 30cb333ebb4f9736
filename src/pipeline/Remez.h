// Equiripple linear-phase FIR design by the Remez exchange (the
// Parks-McClellan method), for an even number of symmetric taps.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

class CRemez {
public:
    // Allocates the taps array; failure throws (the converter catches it).
    explicit CRemez(int32_t taps);
    virtual ~CRemez();
    CRemez(const CRemez&) = delete;
    CRemez& operator=(const CRemez&) = delete;

    // Designs the filter of least maximum weighted error for a list of
    // `count` points: frequency as a fraction of the sample rate (0 to just
    // below 0.5), desired gain and weight. A point with a negative frequency
    // ends a band; within a band gain and weight follow a monotone cubic
    // curve through the band's points. Returns the number of exchange steps
    // whose deviation was solved for; 0 means nothing could be solved and the
    // taps hold a plain two-tap average instead. Allocation failure throws.
    int32_t Design(const double* freq, const double* gain, const double* weight, int32_t count);

    int32_t TapCount() const { return m_tapCount; }
    // |delta| of the last solved exchange step: the weighted error the taps
    // were designed to keep to (0 after a design that solved nothing).
    double Deviation() const { return m_deviation; }
    const double* Taps() const { return m_taps.get(); }

    static constexpr int32_t kMaxSteps = 40;

private:
    void SetFallbackTaps();

    int32_t m_tapCount;
    double m_deviation = 0;
    std::unique_ptr<double[]> m_taps;
};

}  // namespace qel
