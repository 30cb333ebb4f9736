// Helpers for the dispatch tests: owned variants, calls by member name with
// arguments in natural order, and the objects behind the dispatch pointers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/AcmFormatRecordInfo.h"
#include "com/Module.h"
#include "com/Zanthe2LameEncObject.h"
#include "com/Zanthe2Object.h"
#include "platform/automation/Bstr.h"
#include "platform/automation/Dispatch.h"
#include "qelzanthe2/ClassIds.h"

namespace qel::test {

// A variant that frees what it holds.
class CVariant {
public:
    CVariant() { VariantInit(&v); }
    ~CVariant() { VariantClear(&v); }
    CVariant(const CVariant& o) {
        VariantInit(&v);
        VariantCopy(&v, &o.v);
    }
    CVariant& operator=(const CVariant&) = delete;

    static CVariant I4(int32_t x) {
        CVariant r;
        r.v.vt = VT_I4;
        r.v.lVal = x;
        return r;
    }
    static CVariant I2(int16_t x) {
        CVariant r;
        r.v.vt = VT_I2;
        r.v.iVal = x;
        return r;
    }
    static CVariant I8(int64_t x) {
        CVariant r;
        r.v.vt = VT_I8;
        r.v.llVal = x;
        return r;
    }
    static CVariant Bool(VARIANT_BOOL x) {
        CVariant r;
        r.v.vt = VT_BOOL;
        r.v.boolVal = x;
        return r;
    }
    static CVariant Str(const char16_t* s) {
        CVariant r;
        r.v.vt = VT_BSTR;
        r.v.bstrVal = SysAllocString(s);
        return r;
    }
    static CVariant Missing() {
        CVariant r;
        VariantSetMissing(&r.v);
        return r;
    }
    static CVariant Object(IDispatch* d) {
        CVariant r;
        r.v.vt = VT_DISPATCH;
        r.v.pdispVal = d;
        if (d) d->AddRef();
        return r;
    }
    template <class T>
    static CVariant Array(VARTYPE vt, const std::vector<T>& values, int32_t lowerBound = 0) {
        CVariant r;
        SAFEARRAY* psa = SafeArrayCreateVector(vt, lowerBound, static_cast<uint32_t>(values.size()));
        if (!values.empty()) std::memcpy(psa->pvData, values.data(), values.size() * sizeof(T));
        r.v.vt = VT_ARRAY | vt;
        r.v.parray = psa;
        return r;
    }
    static CVariant Bytes(const std::vector<uint8_t>& b, int32_t lowerBound = 0) { return Array(VT_UI1, b, lowerBound); }
    static CVariant Samples(const std::vector<int16_t>& s, int32_t lowerBound = 0) {
        return Array(VT_I2, s, lowerBound);
    }

    // The elements of an array result, checked to start at index 0.
    template <class T>
    std::vector<T> Elements(VARTYPE elementType) const {
        EXPECT_EQ(v.vt, VT_ARRAY | elementType);
        if (v.vt != (VT_ARRAY | elementType) || v.parray == nullptr) return {};
        int32_t lb = -99;
        EXPECT_EQ(SafeArrayGetLBound(v.parray, 1, &lb), S_OK);
        EXPECT_EQ(lb, 0);
        const uint32_t n = v.parray->rgsabound[0].cElements;
        std::vector<T> out(n);
        if (n) std::memcpy(out.data(), v.parray->pvData, n * sizeof(T));
        return out;
    }

    VARIANT v;
};

inline IDispatch* NewObject(const CLSID& clsid) {
    void* p = nullptr;
    EXPECT_EQ(CreateInstance(clsid, nullptr, IID_IDispatch, &p), S_OK);
    return static_cast<IDispatch*>(p);
}

inline ComPtr<IDispatch> NewEngine() { return ComPtr<IDispatch>::Attach(NewObject(CLSID_Zanthe2)); }
inline ComPtr<IDispatch> NewSettings() { return ComPtr<IDispatch>::Attach(NewObject(CLSID_Zanthe2LameEnc)); }

inline DISPID IdOf(IDispatch* d, const char16_t* name) {
    const OLECHAR* names[] = {name};
    DISPID id = 12345;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member " << Utf16ToUtf8(name);
    return id;
}

// Invokes `id` with `args` in natural order (positional), plus named ones.
inline HRESULT InvokeId(IDispatch* d, DISPID id, uint16_t flags, const std::vector<const CVariant*>& args,
                        CVariant* result = nullptr, uint32_t* argErr = nullptr,
                        const std::vector<DISPID>& named = {}) {
    // Named arguments are the last ones given; they go first in the block,
    // then the positional ones from last to first.
    const size_t npos = args.size() - named.size();
    std::vector<VARIANT> block;
    for (size_t k = 0; k < named.size(); ++k) block.push_back(args[npos + k]->v);
    for (size_t p = npos; p-- > 0;) block.push_back(args[p]->v);
    std::vector<DISPID> names = named;
    DISPPARAMS p{block.data(), names.empty() ? nullptr : names.data(), static_cast<uint32_t>(block.size()),
                 static_cast<uint32_t>(names.size())};
    // Invoke writes the result into an empty variant.
    if (result) VariantClear(&result->v);
    return d->Invoke(id, IID_NULL, 0, flags, &p, result ? &result->v : nullptr, nullptr, argErr);
}

inline HRESULT Call(IDispatch* d, const char16_t* name, const std::vector<const CVariant*>& args = {},
                    CVariant* result = nullptr, uint32_t* argErr = nullptr) {
    return InvokeId(d, IdOf(d, name), DISPATCH_METHOD, args, result, argErr);
}

inline CVariant Get(IDispatch* d, const char16_t* name) {
    CVariant r;
    EXPECT_EQ(InvokeId(d, IdOf(d, name), DISPATCH_PROPERTYGET, {}, &r), S_OK) << Utf16ToUtf8(name);
    return r;
}

inline HRESULT Put(IDispatch* d, const char16_t* name, const CVariant& value) {
    VARIANT arg = value.v;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS p{&arg, &putId, 1, 1};
    return d->Invoke(IdOf(d, name), IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
}

inline CZanthe2& EngineBehind(IDispatch* d) {
    void* p = nullptr;
    EXPECT_EQ(d->QueryInterface(kZanthe2ObjectIid, &p), S_OK);
    auto* obj = static_cast<CZanthe2Object*>(p);
    obj->Release();  // the test holds the object through d
    return obj->Engine();
}

inline CZanthe2LameEnc& SettingsBehind(IDispatch* d) {
    void* p = nullptr;
    EXPECT_EQ(d->QueryInterface(kZanthe2LameEncObjectIid, &p), S_OK);
    auto* obj = static_cast<CZanthe2LameEncObject*>(p);
    obj->Release();
    return obj->Settings();
}

}  // namespace qel::test
