#include "com/AcmFormatRecordInfo.h"

#include <cstring>
#include <new>

#include "com/TypeLibrary.h"
#include "qelzanthe2/Constants.h"

namespace qel {

namespace {

// Stateless: its references are not counted because it never goes away.
class CAcmFormatRecordInfo final : public IRecordInfo {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT GetGuid(GUID* guid) override {
        if (guid == nullptr) return E_POINTER;
        *guid = GUID_ACMFormat;
        return S_OK;
    }
    HRESULT GetSize(uint32_t* size) override {
        if (size == nullptr) return E_POINTER;
        *size = sizeof(ACMFormat);
        return S_OK;
    }
    void* RecordCreate() override { return new (std::nothrow) ACMFormat{}; }
    HRESULT RecordCopy(const void* existing, void* target) override {
        if (existing == nullptr || target == nullptr) return E_INVALIDARG;
        std::memcpy(target, existing, sizeof(ACMFormat));
        return S_OK;
    }
    HRESULT RecordDestroy(void* record) override {
        delete static_cast<ACMFormat*>(record);
        return S_OK;
    }
};

}  // namespace

IRecordInfo* AcmFormatRecordInfo() {
    static CAcmFormatRecordInfo info;
    return &info;
}

}  // namespace qel
