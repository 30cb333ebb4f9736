// One Invoke call bound to a member of the type description: positional and
// named arguments put in parameter order, optional ones filled with their
// defaults, each value converted to the parameter's type with the standard
// dispatch errors (and the failing argument's index) on a mismatch.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "com/TypeLibrary.h"
#include "platform/automation/Dispatch.h"
#include "qelzanthe2/Constants.h"

namespace qel {

class CDispatchCall {
public:
    static constexpr size_t kMaxParams = 8;

    // Checks the call kind and the argument block against the member. For a
    // property put the value becomes argument 0.
    HRESULT Bind(const MemberDesc& member, uint16_t flags, const DISPPARAMS* params, uint32_t* argErr);

    bool IsPut() const { return m_put; }
    const MemberDesc& Member() const { return *m_member; }

    // Typed argument access; a missing optional argument gives the default.
    HRESULT Int32(size_t i, int32_t& out);
    HRESULT Int16(size_t i, int16_t& out);
    HRESULT Bool(size_t i, VARIANT_BOOL& out);
    HRESULT String(size_t i, std::u16string_view& out);
    // An object or nullptr (an empty or null argument).
    HRESULT Object(size_t i, IUnknown*& out);
    HRESULT AcmFormat(size_t i, ACMFormat& out);

    // A one-dimensional array's elements, counted from its real bounds. A
    // missing, empty or null array gives no elements.
    struct Samples {
        std::span<const int16_t> values;
        std::vector<int16_t> converted;  // storage for arrays of variants
    };
    HRESULT SampleArray(size_t i, Samples& out);
    struct Bytes {
        std::span<const uint8_t> bytes;        // byte arrays and other scalar arrays
        std::span<const int16_t> words;        // 16-bit signed arrays
        std::vector<uint8_t> converted;        // storage for arrays of variants
        int32_t lowerBound = 0;
        bool isWords = false;
    };
    HRESULT ByteArray(size_t i, Bytes& out);

private:
    // The argument of parameter i, dereferenced; nullptr when missing.
    const VARIANT* Arg(size_t i);
    HRESULT Fail(size_t i, HRESULT hr);
    HRESULT Integer(size_t i, int64_t lo, int64_t hi, int64_t& out);
    // The array of parameter i and its element type (the variant's).
    HRESULT ArrayOf(size_t i, SAFEARRAY*& psa, VARTYPE& vt);

    const MemberDesc* m_member = nullptr;
    const DISPPARAMS* m_params = nullptr;
    uint32_t* m_argErr = nullptr;
    bool m_put = false;
    size_t m_count = 0;                    // parameters (1 for a put)
    int32_t m_slot[kMaxParams] = {};       // index into rgvarg, -1 when missing
    VARIANT m_deref[kMaxParams] = {};      // dereferenced views (not owned)
};

// Plain-value view of a variant: VT_BYREF forms and variant references are
// followed (one level of variant), nothing is copied that needs freeing.
// DISP_E_TYPEMISMATCH for a null reference, DISP_E_BADVARTYPE for an
// unknown tag.
HRESULT DerefVariant(const VARIANT& in, VARIANT& out);
// An integer from any integer, boolean or floating-point variant (floating
// values rounded to nearest, halves to even, as automation coerces them).
HRESULT VariantToInt64(const VARIANT& v, int64_t& out);

// Result setters; each leaves `result` untouched when it is null.
HRESULT SetResultInt32(VARIANT* result, int32_t v);
HRESULT SetResultInt16(VARIANT* result, int16_t v);
HRESULT SetResultBool(VARIANT* result, VARIANT_BOOL v);
// A string result, from UTF-8.
HRESULT SetResultString(VARIANT* result, std::string_view utf8);
HRESULT SetResultBytes(VARIANT* result, std::span<const uint8_t> bytes);
HRESULT SetResultSamples(VARIANT* result, std::span<const int16_t> samples);

}  // namespace qel

namespace qel {

// GetIDsOfNames over an interface of the type description: names[0] is a
// member, the others its parameter names (their positions from 0). Names
// compare without regard to case.
HRESULT IdsOfNames(const InterfaceDesc& itf, const IID& iid, const OLECHAR* const* names, uint32_t count,
                   DISPID* ids);

// Invoke over an interface of the type description: finds the member, binds
// the arguments and runs `call` on the bound call (an allocation failure is
// E_OUTOFMEMORY).
template <class Call>
HRESULT InvokeMember(const InterfaceDesc& itf, DISPID member, const IID& iid, uint16_t flags, DISPPARAMS* params,
                     uint32_t* argErr, Call&& call) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const MemberDesc* desc = FindMember(itf, member);
    if (desc == nullptr) return DISP_E_MEMBERNOTFOUND;
    CDispatchCall bound;
    const HRESULT hr = bound.Bind(*desc, flags, params, argErr);
    if (Failed(hr)) return hr;
    try {
        return call(bound);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace qel
