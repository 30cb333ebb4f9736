// Variants: a type tag and one value. A variant owns what it holds (a
// string, an object reference, an array, a record) unless VT_BYREF is set,
// in which case it only points at the caller's storage.
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"
#include "platform/automation/SafeArray.h"

namespace qel {

class IDispatch;
class IRecordInfo;

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint32_t ulVal;
        int32_t intVal;
        uint32_t uintVal;
        int16_t iVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        // VT_BYREF forms.
        void* byref;
        int8_t* pcVal;
        uint8_t* pbVal;
        int16_t* piVal;
        uint16_t* puiVal;
        int32_t* plVal;
        uint32_t* pulVal;
        int64_t* pllVal;
        uint64_t* pullVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        HRESULT* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        struct {
            void* pvRecord;
            IRecordInfo* pRecInfo;
        } record;
    };
};

class ITypeInfo;

// A record type that variants can carry (VT_RECORD): it knows its identity,
// its size and how to make, copy and free its instances. The slots are in
// the order binary callers expect; the field-by-field ones, which nothing
// here uses, answer E_NOTIMPL unless a record type has them.
class IRecordInfo : public IUnknown {
public:
    virtual HRESULT RecordInit(void*) { return E_NOTIMPL; }
    virtual HRESULT RecordClear(void*) { return E_NOTIMPL; }
    virtual HRESULT RecordCopy(const void* existing, void* target) = 0;
    virtual HRESULT GetGuid(GUID* guid) = 0;
    virtual HRESULT GetName(BSTR*) { return E_NOTIMPL; }
    virtual HRESULT GetSize(uint32_t* size) = 0;
    virtual HRESULT GetTypeInfo(ITypeInfo**) { return E_NOTIMPL; }
    virtual HRESULT GetField(void*, const OLECHAR*, VARIANT*) { return E_NOTIMPL; }
    virtual HRESULT GetFieldNoCopy(void*, const OLECHAR*, VARIANT*, void**) { return E_NOTIMPL; }
    virtual HRESULT PutField(uint32_t, void*, const OLECHAR*, VARIANT*) { return E_NOTIMPL; }
    virtual HRESULT PutFieldNoCopy(uint32_t, void*, const OLECHAR*, VARIANT*) { return E_NOTIMPL; }
    virtual HRESULT GetFieldNames(uint32_t*, BSTR*) { return E_NOTIMPL; }
    virtual BOOL IsMatchingType(IRecordInfo*) { return 0; }
    virtual void* RecordCreate() = 0;
    virtual HRESULT RecordCreateCopy(void*, void**) { return E_NOTIMPL; }
    virtual HRESULT RecordDestroy(void* record) = 0;

protected:
    ~IRecordInfo() = default;
};

// The tags of values held in the variant itself, with nothing to free or
// copy deeply (numbers, booleans, error codes, empty and null).
bool VariantIsPlainScalar(VARTYPE t);

void VariantInit(VARIANT* v);
// Frees what the variant owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE
// for an unknown tag (the variant is left as it was).
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings and arrays are duplicated, objects get a reference.
// A VT_BYREF source is copied as the reference it is.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// The missing-argument marker of optional parameters.
void VariantSetMissing(VARIANT* v);
bool VariantIsMissing(const VARIANT& v);

}  // namespace qel
