// The class object of one class: creates instances and locks the module.
// The module keeps one of each for its whole life; references that hosts
// hold on it count as module locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/automation/Interfaces.h"

namespace qel {

class CClassFactory final : public IClassFactory {
public:
    // Makes a new object, aggregated when outer is set, and answers iid.
    using Creator = HRESULT (*)(IUnknown* outer, const IID& iid, void** object);

    explicit CClassFactory(Creator create) : m_create(create) {}
    ~CClassFactory() = default;
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    Creator m_create;
    std::atomic<uint32_t> m_refs{0};
};

}  // namespace qel
