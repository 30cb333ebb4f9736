// The type information of one interface of the type description, as
// IDispatch::GetTypeInfo hands it out: its dispatch view, one function per
// method and per property accessor, with the identifiers, names, parameter
// types and defaults the dispatch layer binds by.
#pragma once

#include <vector>

#include "com/AutomationObject.h"
#include "com/TypeLibrary.h"
#include "platform/automation/TypeInfo.h"

namespace qel {

class CTypeInfo final : public ITypeInfo, public CAutomationObject {
public:
    static HRESULT Create(const InterfaceDesc& itf, ITypeInfo** out);

    QEL_AUTOMATION_UNKNOWN
    HRESULT GetTypeAttr(TYPEATTR** attr) override;
    HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) override;
    HRESULT GetNames(MEMBERID id, BSTR* names, uint32_t maxNames, uint32_t* count) override;
    HRESULT GetIDsOfNames(const OLECHAR* const* names, uint32_t count, MEMBERID* ids) override;
    HRESULT Invoke(void* instance, MEMBERID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override;
    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) override;
    void ReleaseTypeAttr(TYPEATTR* attr) override;
    void ReleaseFuncDesc(FUNCDESC* desc) override;

protected:
    HRESULT InternalQueryInterface(const IID& iid, void** object) override;

private:
    struct Function {
        const MemberDesc* member;
        INVOKEKIND kind;
    };

    explicit CTypeInfo(const InterfaceDesc& itf);
    ~CTypeInfo() override = default;

    const InterfaceDesc& m_itf;
    std::vector<Function> m_functions;
};

}  // namespace qel
