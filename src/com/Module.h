// The module: the two classes it serves, its lock count, activation by class
// identifier or ProgID, and the four exports.
//
// The module state is the one process-wide object of the library: the
// exports take no context, so the cached class objects and the lock count
// have to live for the module's life.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/ClassFactory.h"
#include "platform/automation/Automation.h"

namespace qel {

class CModule {
public:
    static CModule& Instance();

    void Lock() { ++m_locks; }
    void Unlock() { --m_locks; }
    // Objects alive plus class-object locks.
    int32_t LockCount() const { return m_locks.load(); }

    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);
    HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

    // The full path of the file this code was loaded from.
    static std::string ModulePath();

    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

private:
    CModule();
    ~CModule() = default;

    std::atomic<int32_t> m_locks{0};
    CClassFactory m_engineFactory;
    CClassFactory m_settingsFactory;
};

// A new object of the class, through its class object.
HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object);
// "QelZanthe2.Zanthe2", "QelZanthe2.Zanthe2.2", "QelZanthe2.Zanthe2LameEnc",
// "QelZanthe2.Zanthe2LameEnc.1" (any case), or a class identifier in braces.
// CO_E_CLASSSTRING for anything else.
HRESULT ClassIdFromProgId(std::string_view progId, CLSID& clsid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits, and back.
std::string GuidToString(const GUID& guid);
bool GuidFromString(std::string_view text, GUID& guid);

}  // namespace qel

extern "C" {
qel::HRESULT DllGetClassObject(const qel::CLSID& clsid, const qel::IID& iid, void** object);
qel::HRESULT DllCanUnloadNow();
qel::HRESULT DllRegisterServer();
qel::HRESULT DllUnregisterServer();
}
