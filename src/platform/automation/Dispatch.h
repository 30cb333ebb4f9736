// Late-bound calls: names to identifiers, and Invoke with an argument block
// of variants.
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"
#include "platform/automation/Variant.h"

namespace qel {

// Arguments in reverse order: rgvarg[cArgs - 1] is the first positional one.
// The first cNamedArgs entries are the named ones, identified by
// rgdispidNamedArgs (parameter positions from 0, or DISPID_PROPERTYPUT).
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

class ITypeInfo;

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    // names[0] is a member, names[1..] its parameters; ids gets one entry
    // per name (DISPID_UNKNOWN for the ones not found).
    virtual HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) = 0;
};

}  // namespace qel
