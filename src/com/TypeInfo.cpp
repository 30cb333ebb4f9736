#include "com/TypeInfo.h"

#include <new>
#include <string>

#include "com/DispatchCall.h"

namespace qel {

namespace {

BSTR Text(std::string_view s) {
    const std::u16string wide = Utf8ToUtf16(s);
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// A function description and everything it points at, freed in one piece.
struct CFuncDescBlock : FUNCDESC {
    std::vector<ELEMDESC> params;
    std::vector<TYPEDESC> pointees;    // what by-reference parameters point at
    std::vector<PARAMDESCEX> defaults;
};

TYPEDESC Type(VARTYPE vt) {
    TYPEDESC t{};
    t.vt = vt == VT_EMPTY ? VT_VOID : vt;
    return t;
}

}  // namespace

HRESULT CTypeInfo::Create(const InterfaceDesc& itf, ITypeInfo** out) {
    if (out == nullptr) return E_POINTER;
    CTypeInfo* info = nullptr;
    try {
        info = new CTypeInfo(itf);
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    info->AddRef();
    *out = info;
    return S_OK;
}

CTypeInfo::CTypeInfo(const InterfaceDesc& itf) : CAutomationObject(nullptr), m_itf(itf) {
    // A property with a put accessor is two functions of one identifier.
    for (const MemberDesc& m : itf.members) {
        switch (m.kind) {
            case MemberKind::Method: m_functions.push_back({&m, INVOKE_FUNC}); break;
            case MemberKind::ReadOnlyProperty: m_functions.push_back({&m, INVOKE_PROPERTYGET}); break;
            case MemberKind::Property:
                m_functions.push_back({&m, INVOKE_PROPERTYGET});
                m_functions.push_back({&m, INVOKE_PROPERTYPUT});
                break;
        }
    }
}

HRESULT CTypeInfo::InternalQueryInterface(const IID& iid, void** object) {
    if (iid == IID_ITypeInfo) {
        *object = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CTypeInfo::GetTypeAttr(TYPEATTR** attr) {
    if (attr == nullptr) return E_POINTER;
    auto* a = new (std::nothrow) TYPEATTR{};
    *attr = a;
    if (a == nullptr) return E_OUTOFMEMORY;
    a->guid = m_itf.iid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    // The dispatch view, whether the interface is dual or dispatch-only:
    // its table is IDispatch's seven slots.
    a->typekind = TKIND_DISPATCH;
    a->cbSizeVft = static_cast<uint16_t>(7 * sizeof(void*));
    a->cbAlignment = alignof(void*);
    a->tdescAlias.vt = VT_EMPTY;
    a->cFuncs = static_cast<uint16_t>(m_functions.size());
    a->cImplTypes = 1;
    a->wTypeFlags = TYPEFLAG_FDISPATCHABLE | (m_itf.dual ? TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION : 0);
    // As the compiled library has it: a dispinterface has no version.
    a->wMajorVerNum = m_itf.dual ? TypeLibrary().major : 0;
    a->wMinorVerNum = m_itf.dual ? TypeLibrary().minor : 0;
    return S_OK;
}

void CTypeInfo::ReleaseTypeAttr(TYPEATTR* attr) { delete attr; }

HRESULT CTypeInfo::GetFuncDesc(uint32_t index, FUNCDESC** desc) {
    if (desc == nullptr) return E_POINTER;
    *desc = nullptr;
    if (index >= m_functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = m_functions[index];
    CFuncDescBlock* d = nullptr;
    try {
        d = new CFuncDescBlock{};
        const size_t n = f.kind == INVOKE_PROPERTYPUT ? 1 : f.member->params.size();
        // Reserved up front: the elements point into these vectors.
        d->params.reserve(n);
        d->pointees.reserve(n);
        d->defaults.reserve(n);
    } catch (const std::bad_alloc&) {
        delete d;
        return E_OUTOFMEMORY;
    }
    d->memid = f.member->dispid;
    d->funckind = FUNC_DISPATCH;
    d->invkind = f.kind;
    d->callconv = CC_STDCALL;
    if (f.kind == INVOKE_PROPERTYPUT) {
        ELEMDESC e{};
        e.tdesc = Type(f.member->resultVt);
        e.paramdesc.wParamFlags = PARAMFLAG_FIN;
        d->params.push_back(e);
        d->elemdescFunc.tdesc = Type(VT_EMPTY);
    } else {
        for (const ParamDesc& p : f.member->params) {
            ELEMDESC e{};
            e.paramdesc.wParamFlags = PARAMFLAG_FIN;
            if (p.byRef) {
                d->pointees.push_back(Type(p.vt));
                e.tdesc.vt = VT_PTR;
                e.tdesc.lptdesc = &d->pointees.back();
                e.paramdesc.wParamFlags |= PARAMFLAG_FOUT;
            } else {
                e.tdesc = Type(p.vt);
            }
            if (p.optional) {
                PARAMDESCEX ex{};
                ex.cBytes = sizeof(PARAMDESCEX);
                VariantInit(&ex.varDefaultValue);
                ex.varDefaultValue.vt = VT_I4;
                ex.varDefaultValue.lVal = p.defaultValue;
                d->defaults.push_back(ex);
                e.paramdesc.pparamdescex = &d->defaults.back();
                e.paramdesc.wParamFlags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
                ++d->cParamsOpt;
            }
            d->params.push_back(e);
        }
        d->elemdescFunc.tdesc = Type(f.member->resultVt);
    }
    d->cParams = static_cast<int16_t>(d->params.size());
    d->lprgelemdescParam = d->params.empty() ? nullptr : d->params.data();
    *desc = d;
    return S_OK;
}

void CTypeInfo::ReleaseFuncDesc(FUNCDESC* desc) { delete static_cast<CFuncDescBlock*>(desc); }

HRESULT CTypeInfo::GetNames(MEMBERID id, BSTR* names, uint32_t maxNames, uint32_t* count) {
    if (names == nullptr || count == nullptr) return E_POINTER;
    *count = 0;
    const MemberDesc* m = FindMember(m_itf, id);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    if (maxNames == 0) return S_OK;
    names[(*count)++] = Text(m->name);
    for (const ParamDesc& p : m->params) {
        if (*count == maxNames) break;
        names[(*count)++] = Text(p.name);
    }
    return S_OK;
}

HRESULT CTypeInfo::GetIDsOfNames(const OLECHAR* const* names, uint32_t count, MEMBERID* ids) {
    return IdsOfNames(m_itf, IID_NULL, names, count, ids);
}

HRESULT CTypeInfo::Invoke(void* instance, MEMBERID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, uint32_t* argErr) {
    if (instance == nullptr) return E_INVALIDARG;
    return static_cast<IDispatch*>(instance)->Invoke(id, IID_NULL, 0, flags, params, result, excepInfo, argErr);
}

HRESULT CTypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) {
    std::string_view memberName, help;
    if (id == MEMBERID_NIL) {
        memberName = m_itf.name;
        help = m_itf.help;
    } else if (const MemberDesc* m = FindMember(m_itf, id)) {
        memberName = m->name;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = Text(memberName);
    if (doc) *doc = help.empty() ? nullptr : Text(help);
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
}

}  // namespace qel
