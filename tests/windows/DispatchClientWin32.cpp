// The platform's activation: the ProgID looked up in the registry and the
// registered in-process server created by CoCreateInstance.
#include "DispatchClient.h"

#include <windows.h>
#include <objbase.h>

namespace qel::client {

bool Start() { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }

IDispatch* Create(const char16_t* progId) {
    ::CLSID clsid{};
    if (FAILED(CLSIDFromProgID(reinterpret_cast<const wchar_t*>(progId), &clsid))) return nullptr;
    void* p = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ::IID_IDispatch, &p))) return nullptr;
    // The platform's IDispatch and ours have the same table.
    return static_cast<IDispatch*>(p);
}

void Stop() { CoUninitialize(); }

}  // namespace qel::client
