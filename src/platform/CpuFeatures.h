// What the processor offers, asked at the first need and kept: the question
// is slow under a hypervisor, and most runs never ask it, so nothing asks at
// start.
#pragma once

namespace qel::cpu {

struct Features {
    bool ssse3 = false, avx = false, avx2 = false;
    bool avx512 = false;  // F, BW, DQ and VL together
};

Features Ask();

// Inline so that a per-block check is a load, not a call.
inline const Features& Get() {
    static const Features f = Ask();
    return f;
}

inline bool HasSsse3() { return Get().ssse3; }
inline bool HasAvx() { return Get().avx; }
inline bool HasAvx2() { return Get().avx2; }
inline bool HasAvx512Wide() { return Get().avx512; }

}  // namespace qel::cpu
