#include "platform/automation/SafeArray.h"

#include <cstdlib>
#include <cstring>

#include "platform/automation/Bstr.h"
#include "platform/automation/Variant.h"

namespace qel {

namespace {

constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

template <class F>
void ForEachElement(SAFEARRAY* psa, F&& f) {
    const uint64_t n = SafeArrayElementCount(psa);
    auto* p = static_cast<uint8_t*>(psa->pvData);
    if (p == nullptr) return;
    for (uint64_t i = 0; i < n; ++i) f(p + i * psa->cbElements);
}

void ClearElements(SAFEARRAY* psa) {
    switch (psa->vt) {
        case VT_BSTR:
            ForEachElement(psa, [](uint8_t* e) { SysFreeString(*reinterpret_cast<BSTR*>(e)); });
            break;
        case VT_VARIANT:
            ForEachElement(psa, [](uint8_t* e) { VariantClear(reinterpret_cast<VARIANT*>(e)); });
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            ForEachElement(psa, [](uint8_t* e) {
                IUnknown* u = *reinterpret_cast<IUnknown**>(e);
                if (u) u->Release();
            });
            break;
        default: break;
    }
}

}  // namespace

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

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t cDims, const SAFEARRAYBOUND* bounds) {
    const uint32_t size = SafeArrayElementSize(vt);
    if (size == 0 || cDims == 0 || cDims > kMaxArrayDims || bounds == nullptr) return nullptr;
    uint64_t count = 1;
    for (uint16_t d = 0; d < cDims; ++d) {
        count *= bounds[d].cElements;
        if (count * size > kMaxArrayBytes) return nullptr;
    }
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (psa == nullptr) return nullptr;
    psa->cDims = cDims;
    psa->fFeatures = FADF_OWNSDATA;
    psa->cbElements = size;
    psa->vt = vt;
    for (uint16_t d = 0; d < cDims; ++d) psa->rgsabound[d] = bounds[d];
    // One byte at least, so that an empty array still has a data address.
    psa->pvData = std::calloc(count == 0 ? 1 : static_cast<size_t>(count), size);
    if (psa->pvData == nullptr) {
        std::free(psa);
        return nullptr;
    }
    if (vt == VT_VARIANT) ForEachElement(psa, [](uint8_t* e) { VariantInit(reinterpret_cast<VARIANT*>(e)); });
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    if (psa->fFeatures & FADF_OWNSDATA) {
        ClearElements(psa);
        std::free(psa->pvData);
    }
    std::free(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (psa == nullptr) return S_OK;
    if (psa->cDims == 0 || psa->cDims > kMaxArrayDims || psa->cbElements != SafeArrayElementSize(psa->vt))
        return E_INVALIDARG;
    SAFEARRAY* copy = SafeArrayCreate(psa->vt, psa->cDims, psa->rgsabound);
    if (copy == nullptr) return E_OUTOFMEMORY;
    const uint64_t n = SafeArrayElementCount(psa);
    if (n == 0 || psa->pvData == nullptr) {
        *out = copy;
        return S_OK;
    }
    const auto* src = static_cast<const uint8_t*>(psa->pvData);
    auto* dst = static_cast<uint8_t*>(copy->pvData);
    HRESULT hr = S_OK;
    for (uint64_t i = 0; i < n && Succeeded(hr); ++i) {
        const uint8_t* s = src + i * psa->cbElements;
        uint8_t* d = dst + i * psa->cbElements;
        switch (psa->vt) {
            case VT_BSTR: {
                BSTR b = *reinterpret_cast<const BSTR*>(s);
                if (b != nullptr) {
                    BSTR c = SysAllocStringLen(b, SysStringLen(b));
                    if (c == nullptr) hr = E_OUTOFMEMORY;
                    *reinterpret_cast<BSTR*>(d) = c;
                }
                break;
            }
            case VT_VARIANT:
                hr = VariantCopy(reinterpret_cast<VARIANT*>(d), reinterpret_cast<const VARIANT*>(s));
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH: {
                IUnknown* u = *reinterpret_cast<IUnknown* const*>(s);
                if (u) u->AddRef();
                *reinterpret_cast<IUnknown**>(d) = u;
                break;
            }
            default: std::memcpy(d, s, psa->cbElements); break;
        }
    }
    if (Failed(hr)) {
        SafeArrayDestroy(copy);
        return hr;
    }
    *out = copy;
    return S_OK;
}

uint16_t SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) {
    if (psa == nullptr || vt == nullptr) return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims || nDim > kMaxArrayDims) return DISP_E_BADINDEX;
    *bound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims || nDim > kMaxArrayDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    const int64_t upper = int64_t{b.lLbound} + int64_t{b.cElements} - 1;
    if (upper > INT32_MAX || upper < INT32_MIN) return DISP_E_OVERFLOW;
    *bound = static_cast<int32_t>(upper);
    return S_OK;
}

uint64_t SafeArrayElementCount(const SAFEARRAY* psa) {
    if (psa == nullptr || psa->cDims == 0 || psa->cDims > kMaxArrayDims) return 0;
    uint64_t n = 1;
    for (uint16_t d = 0; d < psa->cDims; ++d) {
        n *= psa->rgsabound[d].cElements;
        if (n == 0) return 0;
        // Arrays made here never exceed 1 GiB; a larger claim is capped
        // rather than wrapped.
        if (n > kMaxArrayBytes) return kMaxArrayBytes + 1;
    }
    return n;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (psa == nullptr || data == nullptr) return E_INVALIDARG;
    ++psa->cLocks;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

}  // namespace qel
