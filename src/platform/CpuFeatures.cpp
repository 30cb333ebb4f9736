#include "platform/CpuFeatures.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define QEL_CPUID 1
#endif

namespace qel::cpu {

#if defined(QEL_CPUID)
Features Ask() {
    Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.ssse3 = (c & bit_SSSE3) != 0;
    // The wide registers are usable only where the system saves them.
    if (!(c & bit_OSXSAVE)) return f;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymm = (lo & 0x6) == 0x6, zmm = (lo & 0xE6) == 0xE6;
    f.avx = ymm && (c & bit_AVX);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    f.avx2 = ymm && (b & bit_AVX2);
    const unsigned wide = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    f.avx512 = zmm && (b & wide) == wide;
    return f;
}
#else
Features Ask() { return {}; }
#endif

}  // namespace qel::cpu
