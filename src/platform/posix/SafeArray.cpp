/*
 * Implements multi-dimensional arrays of automation values on the C heap. SafeArrayCreate makes
 * one block for a small header, the descriptor and its bounds, and a second for the elements;
 * SafeArrayDestroy relies on that layout. The element type reported by SafeArrayGetVartype decides
 * how elements are released and duplicated. Arrays and variants can nest, since VariantClear and
 * VariantCopy call back into this code. SafeArrayAccessData raises a lock count that blocks
 * destruction until SafeArrayUnaccessData has brought it back to zero.
 */
#include "platform/automation/SafeArray.h"

#include <cstdlib>
#include <cstring>

#include "platform/automation/Bstr.h"
#include "platform/automation/Variant.h"

namespace qel {

namespace {

constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;
// Room in front of the descriptor for the stored element type (the four
// bytes just before it), kept at 16 so the descriptor stays aligned.
constexpr size_t kHeaderBytes = 16;

const SAFEARRAYBOUND* Bounds(const SAFEARRAY* psa) { return psa->rgsabound; }
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }

uint16_t FeatureOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR: return FADF_BSTR;
        case VT_VARIANT: return FADF_VARIANT;
        case VT_UNKNOWN: return FADF_UNKNOWN;
        case VT_DISPATCH: return FADF_DISPATCH;
        default: return 0;
    }
}

// Visits the elements as one flat run, whatever the number of dimensions, stepping by cbElements;
// a null data pointer means no visits.
template <class F>
void ForEachElement(SAFEARRAY* psa, F&& f) {
    const uint64_t n = SafeArrayElementCount(psa);
    auto* p = static_cast<uint8_t*>(psa->pvData);
    if (p == nullptr) return;
    for (uint64_t i = 0; i < n; ++i) f(p + i * psa->cbElements);
}

// Releases what the elements own but can leave stale pointers in their slots, so it may only run
// just before the array is given up. Without a readable element type it does nothing.
void ClearElements(SAFEARRAY* psa) {
    VARTYPE vt = VT_EMPTY;
    if (Failed(SafeArrayGetVartype(psa, &vt))) return;
    switch (vt) {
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

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t cDims, const SAFEARRAYBOUND* bounds) {
    const uint32_t size = SafeArrayElementSize(vt);
    if (size == 0 || cDims == 0 || cDims > kMaxArrayDims || bounds == nullptr) return nullptr;
    uint64_t count = 1;
    for (uint16_t d = 0; d < cDims; ++d) {
        count *= bounds[d].cElements;
        // Checked after every dimension so that the 64-bit product cannot wrap. With size 8, a
        // count that passed is at most 2^27 and the next bound is below 2^32, so the next count *
        // size stays below 2^62.
        if (count * size > kMaxArrayBytes) return nullptr;
    }
    const size_t descriptor = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<uint8_t*>(std::calloc(1, kHeaderBytes + descriptor));
    if (block == nullptr) return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeaderBytes);
    const uint32_t stored = vt;
    std::memcpy(block + kHeaderBytes - sizeof stored, &stored, sizeof stored);
    psa->cDims = cDims;
    psa->fFeatures = static_cast<uint16_t>(FADF_HAVEVARTYPE | FeatureOf(vt));
    psa->cbElements = size;
    // Bounds are stored in reverse: with three dimensions the caller's bounds[0] lands in slot 2
    // and bounds[2] in slot 0.
    for (uint16_t d = 0; d < cDims; ++d) Bounds(psa)[cDims - 1 - d] = bounds[d];
    // One byte at least, so that an empty array still has a data address.
    psa->pvData = std::calloc(count == 0 ? 1 : static_cast<size_t>(count), size);
    if (psa->pvData == nullptr) {
        std::free(block);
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
    // A locked array is refused before anything is released, so pointers handed out by
    // SafeArrayAccessData stay valid and the caller still owns the array.
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa);
    if (!(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED))) std::free(psa->pvData);
    // psa points kHeaderBytes into its allocation, so free needs the address moved back; a
    // descriptor not built by SafeArrayCreate must not come here.
    std::free(reinterpret_cast<uint8_t*>(psa) - kHeaderBytes);
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (psa == nullptr) return S_OK;
    VARTYPE vt = VT_EMPTY;
    // More than kMaxArrayDims dimensions would overrun the local bounds array. The copy loop steps
    // through both buffers with the source's cbElements, so that must equal the size
    // SafeArrayCreate picks for the copy.
    if (psa->cDims == 0 || psa->cDims > kMaxArrayDims || Failed(SafeArrayGetVartype(psa, &vt)) ||
        psa->cbElements != SafeArrayElementSize(vt))
        return E_INVALIDARG;
    SAFEARRAYBOUND bounds[kMaxArrayDims];
    for (uint16_t d = 1; d <= psa->cDims; ++d) bounds[d - 1] = *SafeArrayBound(psa, d);
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
    if (copy == nullptr) return E_OUTOFMEMORY;
    const uint64_t n = SafeArrayElementCount(psa);
    if (n == 0 || psa->pvData == nullptr) {
        *out = copy;
        return S_OK;
    }
    const auto* src = static_cast<const uint8_t*>(psa->pvData);
    auto* dst = static_cast<uint8_t*>(copy->pvData);
    HRESULT hr = S_OK;
    // Stops at the first failure. Slots not reached are still empty from SafeArrayCreate, which
    // lets SafeArrayDestroy release a half-filled copy.
    for (uint64_t i = 0; i < n && Succeeded(hr); ++i) {
        const uint8_t* s = src + i * psa->cbElements;
        uint8_t* d = dst + i * psa->cbElements;
        switch (vt) {
            case VT_BSTR: {
                BSTR b = *reinterpret_cast<const BSTR*>(s);
                if (b != nullptr) {
                    // Copying by stored length keeps embedded NULs; a null source string stays
                    // null in the zeroed slot.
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
    // In the order the platform's own function takes them.
    if (psa->fFeatures & FADF_RECORD) {
        *vt = VT_RECORD;
    } else if ((psa->fFeatures & (FADF_HAVEIID | FADF_DISPATCH)) == (FADF_HAVEIID | FADF_DISPATCH)) {
        *vt = VT_DISPATCH;
    } else if (psa->fFeatures & FADF_HAVEIID) {
        *vt = VT_UNKNOWN;
    } else if (psa->fFeatures & FADF_HAVEVARTYPE) {
        // Arrays made by SafeArrayCreate get here: it wrote the type into the four bytes before
        // the descriptor.
        uint32_t stored = 0;
        std::memcpy(&stored, reinterpret_cast<const uint8_t*>(psa) - sizeof(uint32_t), sizeof stored);
        *vt = static_cast<VARTYPE>(stored);
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    const SAFEARRAYBOUND* b = SafeArrayBound(psa, nDim);
    if (b == nullptr) return DISP_E_BADINDEX;
    *bound = b->lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    const SAFEARRAYBOUND* b = SafeArrayBound(psa, nDim);
    if (b == nullptr) return DISP_E_BADINDEX;
    // Worked out in 64 bits because the result can leave the int32_t range: a lower bound of
    // 2147483647 with two elements gives 2147483648, hence DISP_E_OVERFLOW. An empty dimension
    // yields one less than its lower bound, such as -1 for 0.
    const int64_t upper = int64_t{b->lLbound} + int64_t{b->cElements} - 1;
    if (upper > INT32_MAX || upper < INT32_MIN) return DISP_E_OVERFLOW;
    *bound = static_cast<int32_t>(upper);
    return S_OK;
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
