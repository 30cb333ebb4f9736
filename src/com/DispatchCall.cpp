/*
 * Turns the raw arguments of an automation Invoke into checked C++ values and packs results back
 * into variants. Bind must succeed first: it matches the call to a member description and records,
 * per parameter, which host argument supplies it. The typed readers then fetch parameters by
 * index, fall back to defaults or empty values where they allow it, and report the offending
 * argument through Fail. Arguments are borrowed from the host and never freed here, while results
 * pass to the caller. IdsOfNames yields the parameter numbers that Bind later accepts for named
 * arguments.
 */
#include "com/DispatchCall.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/automation/Bstr.h"

namespace qel {

namespace {

bool IsScalarTag(VARTYPE t) {
    return VariantIsPlainScalar(t) || t == VT_BSTR || t == VT_UNKNOWN || t == VT_DISPATCH || t == VT_RECORD;
}

HRESULT DoubleToInt64(double d, int64_t& out) {
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    // Halves go to the even neighbour, as automation rounds.
    const double r = std::nearbyint(d);
    // The upper test is >= because 2^63 is exactly representable as a double but INT64_MAX is not.
    // Letting 2^63 through would make the cast below undefined.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(r);
    return S_OK;
}

}  // namespace

// Strips VT_BYREF so that the readers see plain values only. The result is a shallow copy:
// strings, interfaces and arrays still belong to the host, so out must not be passed to
// VariantClear.
HRESULT DerefVariant(const VARIANT& in, VARIANT& out) {
    VariantInit(&out);
    const VARTYPE vt = in.vt;
    if (!(vt & VT_BYREF)) {
        const VARTYPE base = vt & ~VT_ARRAY;
        // For arrays the element type decides, and a type without a known element size is refused.
        // Anything else must be one of the scalar tags.
        if ((vt & VT_ARRAY) ? SafeArrayElementSize(base) == 0 : !IsScalarTag(vt)) return DISP_E_BADVARTYPE;
        std::memcpy(&out, &in, sizeof out);
        return S_OK;
    }
    const VARTYPE base = vt & ~VT_BYREF;
    if (base == VT_RECORD) {
        // A record variant carries its data by address in either form.
        std::memcpy(&out, &in, sizeof out);
        out.vt = VT_RECORD;
        return S_OK;
    }
    if (in.byref == nullptr) return DISP_E_TYPEMISMATCH;
    if (base & VT_ARRAY) {
        if (SafeArrayElementSize(base & ~VT_ARRAY) == 0) return DISP_E_BADVARTYPE;
        out.vt = base;
        // Only the descriptor pointer is fetched, so the elements are later read from the host's
        // own array.
        out.parray = *in.pparray;
        return S_OK;
    }
    out.vt = base;
    switch (base) {
        case VT_I1: out.cVal = *in.pcVal; break;
        case VT_UI1: out.bVal = *in.pbVal; break;
        case VT_I2: out.iVal = *in.piVal; break;
        case VT_UI2: out.uiVal = *in.puiVal; break;
        case VT_BOOL: out.boolVal = *in.pboolVal; break;
        case VT_I4:
        case VT_INT: out.lVal = *in.plVal; break;
        case VT_UI4:
        case VT_UINT: out.ulVal = *in.pulVal; break;
        case VT_I8: out.llVal = *in.pllVal; break;
        case VT_UI8: out.ullVal = *in.pullVal; break;
        case VT_R4: out.fltVal = *in.pfltVal; break;
        case VT_R8: out.dblVal = *in.pdblVal; break;
        case VT_ERROR: out.scode = *in.pscode; break;
        case VT_BSTR: out.bstrVal = *in.pbstrVal; break;
        case VT_UNKNOWN: out.punkVal = *in.ppunkVal; break;
        case VT_DISPATCH: out.pdispVal = *in.ppdispVal; break;
        case VT_VARIANT: {
            const VARIANT& inner = *in.pvarVal;
            // One level only: a reference to a reference to a variant is
            // not a form hosts produce.
            if (inner.vt == (VT_VARIANT | VT_BYREF)) return DISP_E_BADVARTYPE;
            // The inner variant may itself be by reference, for example VT_I4 | VT_BYREF, and the
            // second pass resolves that. The check above keeps the recursion to this one extra
            // pass.
            return DerefVariant(inner, out);
        }
        default: VariantInit(&out); return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Accepts numbers, booleans and VT_EMPTY, which counts as 0. VARIANT_TRUE comes out as -1, not 1.
// Strings, VT_NULL and arrays are a type mismatch, and on failure out keeps its old value, so
// callers set it beforehand.
HRESULT VariantToInt64(const VARIANT& v, int64_t& out) {
    switch (v.vt) {
        case VT_EMPTY: out = 0; return S_OK;
        case VT_I1: out = v.cVal; return S_OK;
        case VT_UI1: out = v.bVal; return S_OK;
        case VT_I2: out = v.iVal; return S_OK;
        case VT_UI2: out = v.uiVal; return S_OK;
        case VT_BOOL: out = v.boolVal; return S_OK;
        case VT_I4:
        case VT_INT: out = v.lVal; return S_OK;
        case VT_UI4:
        case VT_UINT: out = v.ulVal; return S_OK;
        case VT_I8: out = v.llVal; return S_OK;
        case VT_UI8:
            if (v.ullVal > static_cast<uint64_t>(INT64_MAX)) return DISP_E_OVERFLOW;
            out = static_cast<int64_t>(v.ullVal);
            return S_OK;
        case VT_R4: return DoubleToInt64(v.fltVal, out);
        case VT_R8: return DoubleToInt64(v.dblVal, out);
        default: return DISP_E_TYPEMISMATCH;
    }
}

// Checks the call against the member's kind and fills m_slot, where entry i is the index in rgvarg
// of parameter i, or -1 if it was left out. The member, params and argErr pointers are kept, not
// copied, so they must stay valid while the readers are in use.
HRESULT CDispatchCall::Bind(const MemberDesc& member, uint16_t flags, const DISPPARAMS* params, uint32_t* argErr) {
    m_member = &member;
    m_params = params;
    m_argErr = argErr;
    m_put = false;
    m_count = 0;
    for (int32_t& s : m_slot) s = -1;

    const uint32_t cArgs = params ? params->cArgs : 0;
    const uint32_t cNamed = params ? params->cNamedArgs : 0;
    if (cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    if (cNamed > cArgs || (cNamed > 0 && params->rgdispidNamedArgs == nullptr)) return E_INVALIDARG;

    const bool wantsPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // DISPATCH_METHOD also counts as a read, since some hosts can't tell a property read from a
    // call without arguments and send both flags.
    const bool wantsGet = (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
    switch (member.kind) {
        case MemberKind::Method:
            if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
            break;
        case MemberKind::ReadOnlyProperty:
        case MemberKind::Property:
            if (wantsPut) {
                if (member.kind == MemberKind::ReadOnlyProperty || !(flags & DISPATCH_PROPERTYPUT))
                    return DISP_E_MEMBERNOTFOUND;
                if (cArgs != 1) return DISP_E_BADPARAMCOUNT;
                // Automation marks the new value of a property as a named argument with the id
                // DISPID_PROPERTYPUT, so a put with a purely positional value is refused.
                if (cNamed != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
                m_put = true;
                m_count = 1;
                m_slot[0] = 0;
                if (VariantIsMissing(params->rgvarg[0])) return DISP_E_PARAMNOTOPTIONAL;
                const HRESULT hr = DerefVariant(params->rgvarg[0], m_deref[0]);
                return Failed(hr) ? Fail(0, hr) : S_OK;
            }
            if (!wantsGet) return DISP_E_MEMBERNOTFOUND;
            if (cArgs != 0) return DISP_E_BADPARAMCOUNT;
            return S_OK;
    }

    const size_t n = member.params.size();
    // m_slot and m_deref are indexed by parameter below, so both this limit and the argument count
    // must be checked before the loops write to them.
    if (n > kMaxParams) return E_UNEXPECTED;
    if (cArgs > n) return DISP_E_BADPARAMCOUNT;
    m_count = n;
    const uint32_t positional = cArgs - cNamed;
    // Hosts store arguments last to first, with the named ones in front. With three arguments of
    // which one is named, positional parameter 0 comes from rgvarg[2], parameter 1 from rgvarg[1],
    // and rgvarg[0] is the named one.
    for (uint32_t p = 0; p < positional; ++p) m_slot[p] = static_cast<int32_t>(cArgs - 1 - p);
    for (uint32_t k = 0; k < cNamed; ++k) {
        const DISPID id = params->rgdispidNamedArgs[k];
        // A slot that is already filled means the parameter was given twice, by position and by
        // name or by two names. That is refused like an unknown id.
        if (id < 0 || static_cast<size_t>(id) >= n || m_slot[id] >= 0) {
            if (argErr) *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        m_slot[id] = static_cast<int32_t>(k);
    }
    for (size_t i = 0; i < n; ++i) {
        if (m_slot[i] >= 0) {
            const HRESULT hr = DerefVariant(params->rgvarg[m_slot[i]], m_deref[i]);
            if (Failed(hr)) return Fail(i, hr);
            // Tested after dereferencing, so a missing marker passed by reference also counts as
            // left out. Clearing the slot makes the readers use the default.
            if (VariantIsMissing(m_deref[i])) m_slot[i] = -1;
        }
        if (m_slot[i] < 0 && !member.params[i].optional) return DISP_E_PARAMNOTOPTIONAL;
    }
    return S_OK;
}

// Null stands for a parameter that was left out, and also for every index after a property read,
// where m_count stays 0.
const VARIANT* CDispatchCall::Arg(size_t i) { return i < m_count && m_slot[i] >= 0 ? &m_deref[i] : nullptr; }

// Translates the parameter index into the rgvarg index that the host expects: with three
// positional arguments, a fault in parameter 0 is reported as 2. For a missing argument argErr
// stays untouched. Returns hr so that callers can return directly.
HRESULT CDispatchCall::Fail(size_t i, HRESULT hr) {
    if (m_argErr && i < kMaxParams && m_slot[i] >= 0) *m_argErr = static_cast<uint32_t>(m_slot[i]);
    return hr;
}

// The range [lo, hi] applies to supplied values only; a default from the member description is
// used as it stands. An argument given as VT_EMPTY is not missing, so it reads as 0 rather than as
// the default.
HRESULT CDispatchCall::Integer(size_t i, int64_t lo, int64_t hi, int64_t& out) {
    const VARIANT* v = Arg(i);
    if (v == nullptr) {
        // Only optional parameters can be missing here.
        out = (!m_put && i < m_member->params.size()) ? m_member->params[i].defaultValue : 0;
        return S_OK;
    }
    const HRESULT hr = VariantToInt64(*v, out);
    if (Failed(hr)) return Fail(i, hr);
    if (out < lo || out > hi) return Fail(i, DISP_E_OVERFLOW);
    return S_OK;
}

HRESULT CDispatchCall::Int32(size_t i, int32_t& out) {
    int64_t v = 0;
    const HRESULT hr = Integer(i, INT32_MIN, INT32_MAX, v);
    // Written even when Integer failed, where v may be out of range and get cut off here, so
    // callers must test the result before using out.
    out = static_cast<int32_t>(v);
    return hr;
}

HRESULT CDispatchCall::Int16(size_t i, int16_t& out) {
    int64_t v = 0;
    const HRESULT hr = Integer(i, INT16_MIN, INT16_MAX, v);
    out = static_cast<int16_t>(v);
    return hr;
}

HRESULT CDispatchCall::Bool(size_t i, VARIANT_BOOL& out) {
    const VARIANT* v = Arg(i);
    // A boolean keeps its 16-bit value; any other number is true or false.
    if (v != nullptr && v->vt == VT_BOOL) {
        out = v->boolVal;
        return S_OK;
    }
    int64_t n = 0;
    const HRESULT hr = Integer(i, INT64_MIN, INT64_MAX, n);
    // A number such as 2 becomes VARIANT_TRUE, while the VT_BOOL path above would keep an unusual
    // value like 1 unchanged.
    out = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

// The view points into the host's BSTR and must not outlive the call's arguments. Numbers are not
// converted to text but refused.
HRESULT CDispatchCall::String(size_t i, std::u16string_view& out) {
    const VARIANT* v = Arg(i);
    out = {};
    if (v == nullptr || v->vt == VT_EMPTY) return S_OK;
    if (v->vt != VT_BSTR) return Fail(i, DISP_E_TYPEMISMATCH);
    out = BstrView(v->bstrVal);
    return S_OK;
}

HRESULT CDispatchCall::Object(size_t i, IUnknown*& out) {
    const VARIANT* v = Arg(i);
    out = nullptr;
    if (v == nullptr || v->vt == VT_EMPTY || v->vt == VT_NULL) return S_OK;
    if (v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) return Fail(i, DISP_E_TYPEMISMATCH);
    // IDispatch derives from IUnknown, so one union member serves both tags. No reference is
    // added; a caller that keeps the pointer needs its own AddRef.
    out = v->punkVal;
    return S_OK;
}

HRESULT CDispatchCall::AcmFormat(size_t i, ACMFormat& out) {
    const VARIANT* v = Arg(i);
    if (v == nullptr || v->vt != VT_RECORD || v->record.pRecInfo == nullptr || v->record.pvRecord == nullptr)
        return Fail(i, DISP_E_TYPEMISMATCH);
    GUID guid{};
    uint32_t size = 0;
    // The record must identify itself as ACMFormat and be at least that large before its bytes are
    // copied. A larger record is accepted and only its leading part is read.
    if (Failed(v->record.pRecInfo->GetGuid(&guid)) || !(guid == GUID_ACMFormat) ||
        Failed(v->record.pRecInfo->GetSize(&size)) || size < sizeof(ACMFormat))
        return Fail(i, DISP_E_TYPEMISMATCH);
    std::memcpy(&out, v->record.pvRecord, sizeof out);
    return S_OK;
}

// S_OK with a null psa means that no array was given, which callers must tell apart from an array
// with no elements.
HRESULT CDispatchCall::ArrayOf(size_t i, SAFEARRAY*& psa, VARTYPE& vt) {
    psa = nullptr;
    vt = VT_EMPTY;
    const VARIANT* v = Arg(i);
    if (v == nullptr || v->vt == VT_EMPTY || v->vt == VT_NULL) return S_OK;
    if (!(v->vt & VT_ARRAY)) return Fail(i, DISP_E_TYPEMISMATCH);
    psa = v->parray;
    if (psa == nullptr) return S_OK;
    // Only well-formed one-dimensional arrays whose element type agrees with
    // the variant's are read. A host's own descriptor may not store a type;
    // the variant's then stands, and the element size must fit it.
    vt = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
    VARTYPE stored = vt;
    const bool typed = Succeeded(SafeArrayGetVartype(psa, &stored));
    if (psa->cDims != 1 || (typed && stored != vt) || psa->cbElements == 0 ||
        psa->cbElements != SafeArrayElementSize(vt) ||
        (psa->pvData == nullptr && psa->rgsabound[0].cElements > 0)) {
        psa = nullptr;
        return Fail(i, DISP_E_TYPEMISMATCH);
    }
    return S_OK;
}

namespace {

// Script arrays are read element by element; a claimed length beyond this
// is refused rather than walked.
constexpr int64_t kMaxScriptArray = int64_t{1} << 24;

// Every failure of the object is reported as a type mismatch, because an object lacking the
// property is simply not the expected kind of array.
HRESULT ScriptProperty(IDispatch* d, const std::u16string& name, VARIANT& value) {
    const OLECHAR* names[] = {name.c_str()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (Failed(hr)) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(&value);
    hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return Failed(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// A script host's own array object (a JScript Array, which no script can
// turn into a SAFEARRAY): its "length" and the members "0", "1", ... as
// whole numbers in [lo, hi]. DISP_E_TYPEMISMATCH for an object that is no
// such array.
template <class T>
HRESULT ScriptArrayValues(IDispatch* d, int64_t lo, int64_t hi, std::vector<T>& out) {
    VARIANT v;
    HRESULT hr = ScriptProperty(d, u"length", v);
    int64_t length = 0;
    if (Succeeded(hr)) hr = VariantToInt64(v, length);
    VariantClear(&v);
    if (Failed(hr) || length < 0) return DISP_E_TYPEMISMATCH;
    if (length > kMaxScriptArray) return DISP_E_OVERFLOW;
    out.resize(static_cast<size_t>(length));
    for (int64_t k = 0; k < length; ++k) {
        const std::string index = std::to_string(k);
        // An index the object doesn't know fails the whole conversion, whereas an element that
        // exists but reads as VT_EMPTY becomes 0.
        hr = ScriptProperty(d, std::u16string(index.begin(), index.end()), v);
        int64_t value = 0;
        if (Succeeded(hr)) hr = VariantToInt64(v, value);
        VariantClear(&v);
        if (Failed(hr)) return hr;
        if (value < lo || value > hi) return DISP_E_OVERFLOW;
        out[static_cast<size_t>(k)] = static_cast<T>(value);
    }
    return S_OK;
}

}  // namespace

// The values either point straight at the host's array or at out.converted, so they are valid only
// while both the arguments and out live. Copying out would leave the copy's values pointing at the
// first object's buffer.
HRESULT CDispatchCall::SampleArray(size_t i, Samples& out) {
    out = {};
    if (const VARIANT* arg = Arg(i); arg != nullptr && arg->vt == VT_DISPATCH && arg->pdispVal != nullptr) {
        const HRESULT hr = ScriptArrayValues(arg->pdispVal, INT16_MIN, INT16_MAX, out.converted);
        if (Failed(hr)) return Fail(i, hr);
        out.values = out.converted;
        return S_OK;
    }
    SAFEARRAY* psa = nullptr;
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = ArrayOf(i, psa, vt);
    if (Failed(hr) || psa == nullptr) return hr;
    // The element count comes from the array's own bounds.
    const uint32_t n = psa->rgsabound[0].cElements;
    switch (vt) {
        case VT_I2:
        // Unsigned words are reinterpreted, not range checked: 65535 reads as -1 here, but as an
        // element of a variant array it overflows.
        case VT_UI2: out.values = {static_cast<const int16_t*>(psa->pvData), n}; return S_OK;
        case VT_VARIANT: {
            out.converted.resize(n);
            const auto* elems = static_cast<const VARIANT*>(psa->pvData);
            for (uint32_t k = 0; k < n; ++k) {
                VARIANT e;
                int64_t value = 0;
                hr = DerefVariant(elems[k], e);
                if (Succeeded(hr)) hr = VariantToInt64(e, value);
                if (Succeeded(hr) && (value < INT16_MIN || value > INT16_MAX)) hr = DISP_E_OVERFLOW;
                if (Failed(hr)) return Fail(i, hr);
                out.converted[k] = static_cast<int16_t>(value);
            }
            out.values = out.converted;
            return S_OK;
        }
        default: return Fail(i, DISP_E_TYPEMISMATCH);
    }
}

// Like SampleArray, but a VT_I2 array is handed on as words with isWords set and bytes left empty,
// so callers must look at isWords first.
HRESULT CDispatchCall::ByteArray(size_t i, Bytes& out) {
    out = {};
    if (const VARIANT* arg = Arg(i); arg != nullptr && arg->vt == VT_DISPATCH && arg->pdispVal != nullptr) {
        const HRESULT hr = ScriptArrayValues(arg->pdispVal, 0, 255, out.converted);
        if (Failed(hr)) return Fail(i, hr);
        out.bytes = out.converted;
        return S_OK;
    }
    SAFEARRAY* psa = nullptr;
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = ArrayOf(i, psa, vt);
    if (Failed(hr) || psa == nullptr) return hr;
    const uint32_t n = psa->rgsabound[0].cElements;
    out.lowerBound = psa->rgsabound[0].lLbound;
    switch (vt) {
        case VT_I2:
            out.isWords = true;
            out.words = {static_cast<const int16_t*>(psa->pvData), n};
            return S_OK;
        case VT_VARIANT: {
            out.converted.resize(n);
            const auto* elems = static_cast<const VARIANT*>(psa->pvData);
            for (uint32_t k = 0; k < n; ++k) {
                VARIANT e;
                int64_t value = 0;
                hr = DerefVariant(elems[k], e);
                if (Succeeded(hr)) hr = VariantToInt64(e, value);
                if (Succeeded(hr) && (value < 0 || value > 255)) hr = DISP_E_OVERFLOW;
                if (Failed(hr)) return Fail(i, hr);
                out.converted[k] = static_cast<uint8_t>(value);
            }
            out.bytes = out.converted;
            return S_OK;
        }
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH: return Fail(i, DISP_E_TYPEMISMATCH);
        default:
            // Any other element type gives one byte per element, taken from
            // the start of the data (never more than the array holds).
            out.bytes = {static_cast<const uint8_t*>(psa->pvData), n};
            // For a VT_I4 array of three elements this gives the first 3 of its 12 bytes, and for
            // VT_UI1 the whole array.
            return S_OK;
    }
}

// A null result means the host doesn't want the value, which is no error. The variant is
// initialised rather than cleared, so anything it held before is not released.
HRESULT SetResultInt32(VARIANT* result, int32_t v) {
    if (result == nullptr) return S_OK;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = v;
    return S_OK;
}

HRESULT SetResultInt16(VARIANT* result, int16_t v) {
    if (result == nullptr) return S_OK;
    VariantInit(result);
    result->vt = VT_I2;
    result->iVal = v;
    return S_OK;
}

HRESULT SetResultString(VARIANT* result, std::string_view utf8) {
    if (result == nullptr) return S_OK;
    VariantInit(result);
    const std::u16string wide = Utf8ToUtf16(utf8);
    result->bstrVal = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
    if (result->bstrVal == nullptr) return E_OUTOFMEMORY;
    // The type is set last, so a failed allocation leaves an empty variant and not a string tag
    // over a null pointer. The host frees the string with the variant.
    result->vt = VT_BSTR;
    return S_OK;
}

HRESULT SetResultBool(VARIANT* result, VARIANT_BOOL v) {
    if (result == nullptr) return S_OK;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = v;
    return S_OK;
}

namespace {
// elementSize must equal the size of one vt element, since the copy length is computed from it
// while the array's size follows from vt.
HRESULT SetResultArray(VARIANT* result, VARTYPE vt, const void* data, size_t count, size_t elementSize) {
    if (result == nullptr) return S_OK;
    VariantInit(result);
    if (count > UINT32_MAX) return E_OUTOFMEMORY;
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, static_cast<uint32_t>(count));
    if (psa == nullptr) return E_OUTOFMEMORY;
    if (count > 0) std::memcpy(psa->pvData, data, count * elementSize);
    result->vt = VT_ARRAY | vt;
    result->parray = psa;
    return S_OK;
}
}  // namespace

HRESULT SetResultBytes(VARIANT* result, std::span<const uint8_t> bytes) {
    return SetResultArray(result, VT_UI1, bytes.data(), bytes.size(), 1);
}

HRESULT SetResultSamples(VARIANT* result, std::span<const int16_t> samples) {
    return SetResultArray(result, VT_I2, samples.data(), samples.size(), 2);
}

}  // namespace qel

namespace qel {

// The first name is the member and the rest are its parameters. A parameter's id is its position,
// so the second parameter gets 1, which Bind uses directly as an index into m_slot.
HRESULT IdsOfNames(const InterfaceDesc& itf, const IID& iid, const OLECHAR* const* names, uint32_t count,
                   DISPID* ids) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // Filled in up front so that after a failure each unresolved name still reads as
    // DISPID_UNKNOWN.
    for (uint32_t k = 0; k < count; ++k) ids[k] = DISPID_UNKNOWN;
    auto view = [](const OLECHAR* s) { return std::u16string_view(s ? s : u""); };
    if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
    const MemberDesc* member = FindMember(itf, view(names[0]));
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = member->dispid;
    HRESULT hr = S_OK;
    for (uint32_t k = 1; k < count; ++k) {
        const std::u16string_view name = view(names[k]);
        for (size_t p = 0; p < member->params.size(); ++p) {
            if (names[k] != nullptr && SameNameNoCase(member->params[p].name, name)) {
                ids[k] = static_cast<DISPID>(p);
                break;
            }
        }
        // The loop goes on after an unknown name, so the host receives the ids of the other
        // parameters along with the error.
        if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

}  // namespace qel
