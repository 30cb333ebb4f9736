// The own slots of a dual interface: each builds the arguments a late-bound
// caller would pass and runs the object's Invoke, so both ways of calling
// share one path (conversions, checks, error results).
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Variant.h"

namespace qel::dual {

// Arguments in call order; DISPPARAMS wants them last first.
template <size_t N>
HRESULT Call(IDispatch* self, DISPID id, uint16_t flags, VARIANT (&args)[N], VARIANT* result) {
    VARIANT reversed[N == 0 ? 1 : N];
    for (size_t i = 0; i < N; ++i) reversed[i] = args[N - 1 - i];
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{N == 0 ? nullptr : reversed, flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<uint32_t>(N), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return self->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

inline HRESULT CallNoArgs(IDispatch* self, DISPID id, uint16_t flags, VARIANT* result) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    return self->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

inline VARIANT I4(int32_t v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

inline VARIANT I2(int16_t v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I2;
    a.iVal = v;
    return a;
}

inline VARIANT Bool(VARIANT_BOOL v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BOOL;
    a.boolVal = v;
    return a;
}

inline VARIANT Bstr(BSTR v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = v;
    return a;
}

// A property's value into the caller's place, in the slot's own type.
template <class T>
HRESULT Get(IDispatch* self, DISPID id, T* out) {
    if (out == nullptr) return E_POINTER;
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = CallNoArgs(self, id, DISPATCH_PROPERTYGET, &r);
    if (Succeeded(hr)) {
        switch (r.vt) {
            case VT_I4: *out = static_cast<T>(r.lVal); break;
            case VT_I2: *out = static_cast<T>(r.iVal); break;
            case VT_BOOL: *out = static_cast<T>(r.boolVal); break;
            default: hr = E_UNEXPECTED;
        }
    }
    VariantClear(&r);
    return hr;
}

inline HRESULT Put(IDispatch* self, DISPID id, VARIANT value) {
    VARIANT args[1] = {value};
    return Call(self, id, DISPATCH_PROPERTYPUT, args, nullptr);
}

}  // namespace qel::dual
