// Our own automation layer: the module's activation by ProgID.
#include "DispatchClient.h"

#include <string>

#include "com/Module.h"
#include "platform/automation/Bstr.h"

namespace qel::client {

bool Start() { return true; }

IDispatch* Create(const char16_t* progId) {
    CLSID clsid{};
    if (ClassIdFromProgId(Utf16ToUtf8(progId), clsid) != S_OK) return nullptr;
    void* p = nullptr;
    return CreateInstance(clsid, nullptr, IID_IDispatch, &p) == S_OK ? static_cast<IDispatch*>(p) : nullptr;
}

void Stop() {}

}  // namespace qel::client
