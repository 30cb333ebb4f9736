/*
 * Manages what a VARIANT owns, choosing by its type tag how to release or duplicate the payload.
 * VariantCopy first empties the destination through VariantClear, then builds the copy in a
 * temporary and stores it at the end. Array payloads go to SafeArrayDestroy and SafeArrayCopy,
 * which in turn call these functions for arrays of variants.
 */
#include "platform/automation/Variant.h"

#include <cstring>

#include "platform/automation/Bstr.h"

namespace qel {

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    const VARTYPE vt = v->vt;
    // Tested before VT_ARRAY because a tag can carry both bits; a reference owns nothing, so only
    // the tag and pointer are wiped.
    if (vt & VT_BYREF) {
        VariantInit(v);
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        // A locked array stays in the variant untouched, so the caller can unlock it and clear
        // again.
        if (Failed(hr)) return hr;
    } else {
        switch (vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (v->punkVal) v->punkVal->Release();
                break;
            case VT_RECORD:
                if (v->record.pRecInfo) {
                    if (v->record.pvRecord) v->record.pRecInfo->RecordDestroy(v->record.pvRecord);
                    v->record.pRecInfo->Release();
                }
                break;
            default:
                if (!VariantIsPlainScalar(vt)) return DISP_E_BADVARTYPE;
                break;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // From here on a failure leaves dest empty, its old value already gone.
    HRESULT hr = VariantClear(dest);
    if (Failed(hr)) return hr;
    VARIANT tmp;
    std::memcpy(&tmp, src, sizeof tmp);
    const VARTYPE vt = src->vt;
    if (vt & VT_BYREF) {
        // A reference stays a reference.
    } else if (vt & VT_ARRAY) {
        hr = SafeArrayCopy(src->parray, &tmp.parray);
        if (Failed(hr)) return hr;
    } else {
        switch (vt) {
            case VT_BSTR:
                if (src->bstrVal != nullptr) {
                    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                    if (tmp.bstrVal == nullptr) return E_OUTOFMEMORY;
                }
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (src->punkVal) src->punkVal->AddRef();
                break;
            case VT_RECORD:
                if (src->record.pRecInfo) {
                    // Drops the source's record pointer taken over by memcpy, so the copy gets a
                    // record of its own or none.
                    tmp.record.pvRecord = nullptr;
                    if (src->record.pvRecord) {
                        tmp.record.pvRecord = src->record.pRecInfo->RecordCreate();
                        if (tmp.record.pvRecord == nullptr) return E_OUTOFMEMORY;
                        src->record.pRecInfo->RecordCopy(src->record.pvRecord, tmp.record.pvRecord);
                    }
                    // Taken only after RecordCreate has succeeded, so the early return leaves the
                    // reference count unchanged.
                    src->record.pRecInfo->AddRef();
                }
                break;
            default:
                if (!VariantIsPlainScalar(vt)) return DISP_E_BADVARTYPE;
                break;
        }
    }
    std::memcpy(dest, &tmp, sizeof tmp);
    return S_OK;
}

}  // namespace qel
