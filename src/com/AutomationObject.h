// Common part of the module's objects: the reference count, the module lock
// each live object holds, and aggregation. The count and the object's state
// are plain (one object is used from one thread at a time).
//
// An object answers through its controlling unknown: itself, or the outer
// object that aggregates it. The inner unknown (Inner()) is the one the
// aggregating object holds; it answers IUnknown with itself.
#pragma once

#include <cstdint>

#include "platform/automation/Automation.h"

namespace qel {

class CAutomationObject {
public:
    CAutomationObject(const CAutomationObject&) = delete;
    CAutomationObject& operator=(const CAutomationObject&) = delete;

    IUnknown* Inner() { return &m_inner; }

protected:
    explicit CAutomationObject(IUnknown* outer);
    virtual ~CAutomationObject();

    // The object's own interfaces (IUnknown excepted); AddRefs on success.
    virtual HRESULT InternalQueryInterface(const IID& iid, void** object) = 0;

    HRESULT OuterQueryInterface(const IID& iid, void** object) { return m_outer->QueryInterface(iid, object); }
    uint32_t OuterAddRef() { return m_outer->AddRef(); }
    uint32_t OuterRelease() { return m_outer->Release(); }

private:
    class CInner final : public IUnknown {
    public:
        explicit CInner(CAutomationObject& owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** object) override;
        uint32_t AddRef() override;
        uint32_t Release() override;
        ~CInner() = default;

    private:
        CAutomationObject& m_owner;
    };

    CInner m_inner{*this};
    IUnknown* m_outer;
    uint32_t m_refs = 0;
};

// The three IUnknown members of a class deriving from CAutomationObject and
// one or more interfaces, all answered through the controlling unknown.
#define QEL_AUTOMATION_UNKNOWN                                                                    \
    HRESULT QueryInterface(const IID& iid, void** object) override {                            \
        return OuterQueryInterface(iid, object);                                                  \
    }                                                                                             \
    uint32_t AddRef() override { return OuterAddRef(); }                                          \
    uint32_t Release() override { return OuterRelease(); }

}  // namespace qel
