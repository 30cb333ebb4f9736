// The enumeration of the engine's connection points, which is always empty:
// the event interface has no methods, so the engine offers no point.
#pragma once

#include "com/AutomationObject.h"
#include "platform/automation/Interfaces.h"

namespace qel {

class CConnectionPointEnum final : public IEnumConnectionPoints, public CAutomationObject {
public:
    static HRESULT Create(IEnumConnectionPoints** out);

    QEL_AUTOMATION_UNKNOWN
    HRESULT Next(uint32_t count, IConnectionPoint** points, uint32_t* fetched) override;
    HRESULT Skip(uint32_t count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConnectionPoints** copy) override;

protected:
    HRESULT InternalQueryInterface(const IID& iid, void** object) override;

private:
    CConnectionPointEnum() : CAutomationObject(nullptr) {}
    ~CConnectionPointEnum() override = default;
};

}  // namespace qel
