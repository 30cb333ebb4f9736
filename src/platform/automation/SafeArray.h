// Arrays as automation passes them: up to four dimensions, each with its own
// lower bound and element count, elements of one variant type stored
// contiguously (first dimension fastest).
//
// The descriptor is laid out as binary callers lay it out: the bounds follow
// the fixed part, last dimension first (rgsabound[0] is the rightmost one),
// and the element type is not a field: arrays made here carry it in the four
// bytes just before the descriptor (FADF_HAVEVARTYPE), and the kind of
// element that needs clearing is also told by a feature bit. An array a
// host built on its own may store no type; its element type is then the one
// its variant names.
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"

namespace qel {

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

inline constexpr uint16_t kMaxArrayDims = 4;

// Feature bits. With AUTO, STATIC or EMBEDDED the data block is the
// caller's: destroying the array clears the elements but frees no data.
inline constexpr uint16_t FADF_AUTO = 0x0001;
inline constexpr uint16_t FADF_STATIC = 0x0002;
inline constexpr uint16_t FADF_EMBEDDED = 0x0004;
inline constexpr uint16_t FADF_FIXEDSIZE = 0x0010;
inline constexpr uint16_t FADF_RECORD = 0x0020;
inline constexpr uint16_t FADF_HAVEIID = 0x0040;
inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_DISPATCH = 0x0400;
inline constexpr uint16_t FADF_VARIANT = 0x0800;

struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, the last dimension first
};

// The bounds of dimension nDim (from 1, leftmost first); nullptr when the
// array has no such dimension.
const SAFEARRAYBOUND* SafeArrayBound(const SAFEARRAY* psa, uint16_t nDim);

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
// The element type: VT_RECORD or an interface type when the feature bits
// say so, else the stored one; E_INVALIDARG when the array stores none.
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
