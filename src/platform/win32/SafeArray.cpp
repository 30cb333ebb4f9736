// Arrays come from oleaut32: a host destroys what the engine returns with
// its own SafeArrayDestroy. The descriptors have the same layout here and
// there.
#include "platform/automation/SafeArray.h"

#include <windows.h>
#include <oleauto.h>

namespace qel {

namespace {
::SAFEARRAY* Os(SAFEARRAY* psa) { return reinterpret_cast<::SAFEARRAY*>(psa); }
::SAFEARRAY* Os(const SAFEARRAY* psa) { return reinterpret_cast<::SAFEARRAY*>(const_cast<SAFEARRAY*>(psa)); }
SAFEARRAY* Ours(::SAFEARRAY* psa) { return reinterpret_cast<SAFEARRAY*>(psa); }
}  // namespace

// Creates an array through the system after checking element type, dimension count and total size.
// Returns null when a check fails or the system cannot allocate.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t cDims, const SAFEARRAYBOUND* bounds) {
    // The same limits as on the other platforms, so that a size the engine
    // refuses there is refused here too.
    const uint32_t size = SafeArrayElementSize(vt);
    if (size == 0 || cDims == 0 || cDims > kMaxArrayDims || bounds == nullptr) return nullptr;
    uint64_t count = 1;
    // The limit is 1 GiB of element data. Testing after each dimension also keeps the 64-bit
    // product from overflowing, since count is at most 2^30 before the next 32-bit factor. With
    // 4-byte elements, 2^28 elements just pass and one more is refused.
    for (uint16_t d = 0; d < cDims; ++d) {
        count *= bounds[d].cElements;
        if (count * size > (uint64_t{1} << 30)) return nullptr;
    }
    ::SAFEARRAYBOUND os[kMaxArrayDims];
    for (uint16_t d = 0; d < cDims; ++d) os[d] = {bounds[d].cElements, bounds[d].lLbound};
    return Ours(::SafeArrayCreate(vt, cDims, os));
}

// One-dimensional case; it goes through SafeArrayCreate so that the same limits apply.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) { return psa ? ::SafeArrayDestroy(Os(psa)) : S_OK; }

// A null source is a successful copy that yields null. *out is cleared first, so a caller never
// sees its old value after a failure.
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (psa == nullptr) return S_OK;
    ::SAFEARRAY* copy = nullptr;
    const HRESULT hr = ::SafeArrayCopy(Os(psa), &copy);
    *out = Ours(copy);
    return hr;
}

uint16_t SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) {
    if (psa == nullptr || vt == nullptr) return E_INVALIDARG;
    return ::SafeArrayGetVartype(Os(psa), vt);
}

// nDim counts from 1, as in oleaut32. *bound is written only on success.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    // LONG and int32_t are distinct types of the same width, so the call needs a local of its own.
    LONG b = 0;
    const HRESULT hr = ::SafeArrayGetLBound(Os(psa), nDim, &b);
    if (hr >= 0) *bound = b;
    return hr;
}

// The bound is inclusive: a lower bound of 0 with 5 elements gives 4.
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    LONG b = 0;
    const HRESULT hr = ::SafeArrayGetUBound(Os(psa), nDim, &b);
    if (hr >= 0) *bound = b;
    return hr;
}

// Success locks the array, and it cannot be destroyed until a matching SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (psa == nullptr || data == nullptr) return E_INVALIDARG;
    return ::SafeArrayAccessData(Os(psa), data);
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    return ::SafeArrayUnaccessData(Os(psa));
}

}  // namespace qel
