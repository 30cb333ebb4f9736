#include "com/AutomationObject.h"

#include "com/Module.h"

namespace qel {

CAutomationObject::CAutomationObject(IUnknown* outer) : m_outer(outer ? outer : &m_inner) {
    CModule::Instance().Lock();
}

CAutomationObject::~CAutomationObject() { CModule::Instance().Unlock(); }

HRESULT CAutomationObject::CInner::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return m_owner.InternalQueryInterface(iid, object);
}

uint32_t CAutomationObject::CInner::AddRef() { return ++m_owner.m_refs; }

uint32_t CAutomationObject::CInner::Release() {
    const uint32_t left = --m_owner.m_refs;
    if (left == 0) delete &m_owner;
    return left;
}

}  // namespace qel
