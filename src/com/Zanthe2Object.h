// The engine as an automation object: IZanthe2 (a dispinterface, so the same
// pointer as IDispatch), error-information support, an empty connection-point
// container and object safety. Every call lands in one CZanthe2.
#pragma once

#include <cstdint>
#include <memory>

#include "com/AutomationObject.h"
#include "com/DispatchCall.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Interfaces.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {

// Answers QueryInterface with the CZanthe2Object itself, for the module's
// own callers (the C interface's direct data calls).
// {6F1C2A94-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr IID kZanthe2ObjectIid = {
    0x6F1C2A94, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};

class CZanthe2Object final : public IDispatch,
                             public ISupportErrorInfo,
                             public IConnectionPointContainer,
                             public IObjectSafety,
                             public CAutomationObject {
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

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

    HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) override;
    HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) override;

    CZanthe2& Engine() { return *m_engine; }

    static constexpr uint32_t kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

protected:
    HRESULT InternalQueryInterface(const IID& iid, void** object) override;

private:
    CZanthe2Object(IUnknown* outer, std::unique_ptr<CZanthe2> engine)
        : CAutomationObject(outer), m_engine(std::move(engine)) {}
    ~CZanthe2Object() override = default;

    HRESULT Call(CDispatchCall& call, VARIANT* result);
    HRESULT SetLameSettings(IUnknown* object);

    std::unique_ptr<CZanthe2> m_engine;
    uint32_t m_safety = 0;
};

}  // namespace qel
