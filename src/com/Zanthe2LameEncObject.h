// The MP3 encoder settings object as an automation object: IZanthe2LameEnc
// (a dispinterface, the same pointer as IDispatch) and error-information support, over
// one CZanthe2LameEnc.
#pragma once

#include "com/AutomationObject.h"
#include "com/DispatchCall.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Interfaces.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel {

// Answers QueryInterface with the CZanthe2LameEncObject itself, so that the
// engine object can take the settings object a host hands it.
// {6F1C2A95-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr IID kZanthe2LameEncObjectIid = {
    0x6F1C2A95, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};

class CZanthe2LameEncObject final : public IDispatch, public ISupportErrorInfo, public CAutomationObject {
public:
    static HRESULT Create(IUnknown* outer, const IID& iid, void** object);

    QEL_AUTOMATION_UNKNOWN

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID member, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override;

    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;

    CZanthe2LameEnc& Settings() { return *m_settings; }

protected:
    HRESULT InternalQueryInterface(const IID& iid, void** object) override;

private:
    CZanthe2LameEncObject(IUnknown* outer, ComPtr<CZanthe2LameEnc> settings)
        : CAutomationObject(outer), m_settings(std::move(settings)) {}
    ~CZanthe2LameEncObject() override = default;

    HRESULT Call(CDispatchCall& call, VARIANT* result);

    ComPtr<CZanthe2LameEnc> m_settings;
};

}  // namespace qel
