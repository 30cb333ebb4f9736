#include "com/ConnectionPointEnum.h"

#include <new>

namespace qel {

HRESULT CConnectionPointEnum::Create(IEnumConnectionPoints** out) {
    if (out == nullptr) return E_POINTER;
    auto* e = new (std::nothrow) CConnectionPointEnum();
    *out = e;
    if (e == nullptr) return E_OUTOFMEMORY;
    e->AddRef();
    return S_OK;
}

HRESULT CConnectionPointEnum::InternalQueryInterface(const IID& iid, void** object) {
    if (iid == IID_IEnumConnectionPoints) {
        *object = static_cast<IEnumConnectionPoints*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CConnectionPointEnum::Next(uint32_t count, IConnectionPoint** points, uint32_t* fetched) {
    if (points == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    if (fetched) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
}

HRESULT CConnectionPointEnum::Skip(uint32_t count) { return count == 0 ? S_OK : S_FALSE; }

HRESULT CConnectionPointEnum::Reset() { return S_OK; }

HRESULT CConnectionPointEnum::Clone(IEnumConnectionPoints** copy) { return Create(copy); }

}  // namespace qel
