// Arrays as automation passes them: up to four dimensions, each with its own
// lower bound and element count, elements of one variant type stored
// contiguously (first dimension fastest).
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"

namespace qel {

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

inline constexpr uint16_t kMaxArrayDims = 4;
// The array's data block belongs to the array and is freed with it.
inline constexpr uint16_t FADF_OWNSDATA = 0x0001;

struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    VARTYPE vt;
    void* pvData;
    SAFEARRAYBOUND rgsabound[kMaxArrayDims];  // rgsabound[0] is dimension 1
};

// Element types arrays may hold: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4,
// VT_UI4, VT_INT, VT_UINT, VT_R4, VT_R8, VT_I8, VT_UI8, VT_ERROR, VT_BSTR,
// VT_VARIANT, VT_UNKNOWN, VT_DISPATCH. 0 for any other type.
uint32_t SafeArrayElementSize(VARTYPE vt);

// New zero-filled arrays (empty strings, empty variants, null objects);
// nullptr for a bad type, a bad dimension count or a size beyond 1 GiB.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint16_t cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements);
// Frees the elements (strings, variants, object references) and the array.
// DISP_E_ARRAYISLOCKED while the data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out);

uint16_t SafeArrayGetDim(const SAFEARRAY* psa);
uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt);
// nDim counts from 1. DISP_E_BADINDEX for a dimension the array lacks;
// DISP_E_OVERFLOW when the upper bound does not fit 32 bits.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, uint16_t nDim, int32_t* bound);
// The number of elements over all dimensions (0 for a null array).
uint64_t SafeArrayElementCount(const SAFEARRAY* psa);

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

}  // namespace qel
