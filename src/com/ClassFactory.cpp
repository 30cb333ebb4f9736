#include "com/ClassFactory.h"

#include "com/Module.h"

namespace qel {

HRESULT CClassFactory::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CClassFactory::AddRef() {
    const uint32_t refs = ++m_refs;
    if (refs == 1) CModule::Instance().Lock();
    return refs;
}

uint32_t CClassFactory::Release() {
    if (m_refs.load() == 0) return 0;
    const uint32_t refs = --m_refs;
    if (refs == 0) CModule::Instance().Unlock();
    return refs;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An aggregated object can only hand its inner unknown to the outer one.
    if (outer != nullptr && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return m_create(outer, iid, object);
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock)
        CModule::Instance().Lock();
    else
        CModule::Instance().Unlock();
    return S_OK;
}

}  // namespace qel
