// The automation types the dispatch layer exchanges with hosts: result
// codes, type tags, dispatch identifiers and the argument block of Invoke.
// Declared here from what the objects need; the layout is our own.
#pragma once

#include <cstdint>

#include "qelzanthe2/Unknown.h"

namespace qel {

using DISPID = int32_t;
using LCID = uint32_t;
using VARIANT_BOOL = int16_t;
using BOOL = int32_t;  // the 32-bit truth value of plain binary interfaces
using OLECHAR = char16_t;
// A counted UTF-16 string: the pointer addresses the first character; a
// 32-bit byte length sits just before it and a NUL just after the last one.
using BSTR = char16_t*;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Invoke's kinds of call.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

constexpr HRESULT MakeError(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT E_NOTIMPL = MakeError(0x80004001u);
inline constexpr HRESULT E_UNEXPECTED = MakeError(0x8000FFFFu);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeError(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeError(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeError(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeError(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeError(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeError(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeError(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeError(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeError(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = MakeError(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeError(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeError(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeError(0x8002000Fu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeError(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeError(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeError(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeError(0x800401F3u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeError(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeError(0x80040201u);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeError(0x80040200u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Variant type tags (the values hosts and marshallers agree on).
using VARTYPE = uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_RECORD = 36,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace qel
