// Type information as automation clients browse it: the kind, the GUID and
// the version of an interface, each function's identifier, invocation kind,
// parameter and result types, and the names. Only what a client of a dual
// interface's dispatch view asks for; the rest of the platform's interface is
// left out.
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"
#include "platform/automation/Bstr.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Variant.h"

namespace qel {

using MEMBERID = DISPID;
using HREFTYPE = uint32_t;
inline constexpr MEMBERID MEMBERID_NIL = -1;
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeError(0x8002802Bu);

enum TYPEKIND : int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
};

enum INVOKEKIND : int32_t {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
};

enum FUNCKIND : int32_t {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL = 1,
    FUNC_NONVIRTUAL = 2,
    FUNC_STATIC = 3,
    FUNC_DISPATCH = 4,
};

enum CALLCONV : int32_t {
    CC_CDECL = 1,
    CC_STDCALL = 4,
};

// Type flags of TYPEATTR.
inline constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;

// Parameter flags of PARAMDESC.
inline constexpr uint16_t PARAMFLAG_FIN = 0x1;
inline constexpr uint16_t PARAMFLAG_FOUT = 0x2;
inline constexpr uint16_t PARAMFLAG_FOPT = 0x10;
inline constexpr uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

struct ARRAYDESC;

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;  // VT_PTR: what it points at (a by-reference parameter)
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;  // VT_VOID for no result; VT_ARRAY | element for arrays
};

struct PARAMDESCEX {
    uint32_t cBytes;
    VARIANT varDefaultValue;
};

struct PARAMDESC {
    PARAMDESCEX* pparamdescex;  // with PARAMFLAG_FHASDEFAULT
    uint16_t wParamFlags;
};

struct IDLDESC {
    uintptr_t dwReserved;
    uint16_t wIDLFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    uint32_t dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    OLECHAR* lpstrSchema;
    uint32_t cbSizeInstance;
    TYPEKIND typekind;
    uint16_t cFuncs;
    uint16_t cVars;
    uint16_t cImplTypes;
    uint16_t cbSizeVft;
    uint16_t cbAlignment;
    uint16_t wTypeFlags;
    uint16_t wMajorVerNum;
    uint16_t wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct FUNCDESC {
    MEMBERID memid;
    HRESULT* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    int16_t cParams;
    int16_t cParamsOpt;
    int16_t oVft;
    int16_t cScodes;
    ELEMDESC elemdescFunc;
    uint16_t wFuncFlags;
};

struct VARDESC;
class ITypeComp;
class ITypeLib;

// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The slots in the order binary callers expect. What a dispatch view's
// client asks for is pure; the rest answers E_NOTIMPL unless a type has it.
class ITypeInfo : public IUnknown {
public:
    // Caller releases with ReleaseTypeAttr / ReleaseFuncDesc.
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** comp) {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) = 0;
    virtual HRESULT GetVarDesc(uint32_t, VARDESC** desc) {
        if (desc) *desc = nullptr;
        return E_NOTIMPL;
    }
    // names[0] the member's, then its parameters'; the caller frees them.
    virtual HRESULT GetNames(MEMBERID id, BSTR* names, uint32_t maxNames, uint32_t* count) = 0;
    virtual HRESULT GetRefTypeOfImplType(uint32_t, HREFTYPE*) { return E_NOTIMPL; }
    virtual HRESULT GetImplTypeFlags(uint32_t, int32_t*) { return E_NOTIMPL; }
    virtual HRESULT GetIDsOfNames(const OLECHAR* const* names, uint32_t count, MEMBERID* ids) = 0;
    // Calls the member on `instance`, an IDispatch of this interface.
    virtual HRESULT Invoke(void* instance, MEMBERID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, uint32_t* argErr) = 0;
    // MEMBERID_NIL: the interface's own name and help string. Any output may
    // be null.
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, uint16_t*) { return E_NOTIMPL; }
    virtual HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo** info) {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) { return E_NOTIMPL; }
    virtual HRESULT CreateInstance(IUnknown*, const IID&, void** object) {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT GetMops(MEMBERID, BSTR*) { return E_NOTIMPL; }
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, uint32_t*) {
        if (lib) *lib = nullptr;
        return E_NOTIMPL;
    }
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void ReleaseVarDesc(VARDESC*) {}

protected:
    ~ITypeInfo() = default;
};

}  // namespace qel
