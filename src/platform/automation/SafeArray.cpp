#include "platform/automation/SafeArray.h"

#include "platform/automation/Bstr.h"
#include "platform/automation/Variant.h"

namespace qel {

namespace {

constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

const SAFEARRAYBOUND* Bounds(const SAFEARRAY* psa) { return psa->rgsabound; }

}  // namespace

const SAFEARRAYBOUND* SafeArrayBound(const SAFEARRAY* psa, uint16_t nDim) {
    if (psa == nullptr || nDim == 0 || nDim > psa->cDims || psa->cDims > kMaxArrayDims) return nullptr;
    return Bounds(psa) + (psa->cDims - nDim);
}

uint32_t SafeArrayElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: return 4;
        case VT_R8:
        case VT_I8:
        case VT_UI8: return 8;
        case VT_BSTR: return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH: return sizeof(IUnknown*);
        case VT_VARIANT: return sizeof(VARIANT);
        default: return 0;
    }
}

uint64_t SafeArrayElementCount(const SAFEARRAY* psa) {
    if (psa == nullptr || psa->cDims == 0 || psa->cDims > kMaxArrayDims) return 0;
    uint64_t n = 1;
    for (uint16_t d = 0; d < psa->cDims; ++d) {
        n *= Bounds(psa)[d].cElements;
        if (n == 0) return 0;
        // Arrays made here never exceed 1 GiB; a larger claim is capped
        // rather than wrapped.
        if (n > kMaxArrayBytes) return kMaxArrayBytes + 1;
    }
    return n;
}

}  // namespace qel
