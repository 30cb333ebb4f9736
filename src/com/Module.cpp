/*
 * Maps class identifiers and ProgIDs to the module's two class factories and creates objects
 * through them. ClassIdFromProgId turns a name or a braced identifier into a CLSID, CreateInstance
 * asks the CModule singleton for the matching factory, and that factory builds the object. The
 * exports at the end pass straight to the singleton or to CRegistration.
 */
#include "com/Module.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "com/Registration.h"
#include "com/TypeLibrary.h"
#include "com/Zanthe2LameEncObject.h"
#include "com/Zanthe2Object.h"
#include "platform/loader.h"

namespace qel {

namespace {

struct ProgIdRow {
    std::string_view name;
    const CLSID& clsid;
};
const ProgIdRow kProgIds[] = {
    {"QelZanthe2.Zanthe2", CLSID_Zanthe2},
    {"QelZanthe2.Zanthe2.2", CLSID_Zanthe2},
    {"QelZanthe2.Zanthe2LameEnc", CLSID_Zanthe2LameEnc},
    {"QelZanthe2.Zanthe2LameEnc.1", CLSID_Zanthe2LameEnc},
};

// Folds only A to Z, so the result does not depend on the process locale; other bytes must match
// exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An address in this module's data, to find its file by.
const char kModuleAnchor = 0;

}  // namespace

CModule::CModule() : m_engineFactory(&CZanthe2Object::Create), m_settingsFactory(&CZanthe2LameEncObject::Create) {}

// Initialisation of a function-local static is thread-safe, so simultaneous first calls still get
// one module.
CModule& CModule::Instance() {
    // Created on first use and never destroyed: objects that hosts release
    // while the process exits still unlock it.
    static CModule* const module = new CModule();
    return *module;
}

// The factories are members of the module, so repeated calls reach the same two objects. An
// unknown class leaves null in the output.
HRESULT CModule::GetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_Zanthe2) return m_engineFactory.QueryInterface(iid, object);
    if (clsid == CLSID_Zanthe2LameEnc) return m_settingsFactory.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::string CModule::ModulePath() { return ModuleFileOf(&kModuleAnchor); }

HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    void* p = nullptr;
    HRESULT hr = CModule::Instance().GetClassObject(clsid, IID_IClassFactory, &p);
    // An unknown class is reported with the activation code for an unregistered class; other
    // failures pass through unchanged.
    if (Failed(hr)) return hr == CLASS_E_CLASSNOTAVAILABLE ? REGDB_E_CLASSNOTREG : hr;
    auto* factory = static_cast<IClassFactory*>(p);
    hr = factory->CreateInstance(outer, iid, object);
    // Drops the reference GetClassObject gave, whether or not creation succeeded.
    factory->Release();
    return hr;
}

HRESULT ClassIdFromProgId(std::string_view progId, CLSID& clsid) {
    for (const ProgIdRow& row : kProgIds) {
        if (SameNoCase(row.name, progId)) {
            clsid = row.clsid;
            return S_OK;
        }
    }
    // Text matching no ProgID is tried as a braced identifier; clsid keeps its value when that
    // fails too.
    return GuidFromString(progId, clsid) ? S_OK : CO_E_CLASSSTRING;
}

std::string GuidToString(const GUID& g) {
    // The text is 38 characters, 39 bytes with the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(std::string_view t, GUID& g) {
    // {8-4-4-4-12}
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
    // Offsets count the opening brace as 0, so the digit groups start at 1, 10, 15, 20 and 25.
    static constexpr int kDash[] = {9, 14, 19, 24};
    for (int d : kDash)
        if (t[d] != '-') return false;
    auto hex = [&](size_t at, size_t n, uint64_t& out) {
        out = 0;
        for (size_t i = 0; i < n; ++i) {
            const int v = HexDigit(t[at + i]);
            if (v < 0) return false;
            out = (out << 4) | static_cast<uint64_t>(v);
        }
        return true;
    };
    uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
    // All groups are parsed before g is written, so malformed text leaves it as it was.
    if (!hex(1, 8, a) || !hex(10, 4, b) || !hex(15, 4, c) || !hex(20, 4, d) || !hex(25, 12, e)) return false;
    g.Data1 = static_cast<uint32_t>(a);
    g.Data2 = static_cast<uint16_t>(b);
    g.Data3 = static_cast<uint16_t>(c);
    // The last two groups fill Data4 in text order, high byte first: for
    // {00020400-0000-0000-C000-000000000046}, d is 0xC000 and gives C0 00, and e is 0x46 and puts
    // 46 in Data4[7].
    g.Data4[0] = static_cast<uint8_t>(d >> 8);
    g.Data4[1] = static_cast<uint8_t>(d);
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(e >> (8 * (5 - i)));
    return true;
}

}  // namespace qel

extern "C" {

qel::HRESULT DllGetClassObject(const qel::CLSID& clsid, const qel::IID& iid, void** object) {
    return qel::CModule::Instance().GetClassObject(clsid, iid, object);
}

qel::HRESULT DllCanUnloadNow() { return qel::CModule::Instance().CanUnloadNow(); }

qel::HRESULT DllRegisterServer() { return qel::CRegistration::Register(qel::CModule::ModulePath()); }

qel::HRESULT DllUnregisterServer() { return qel::CRegistration::Unregister(); }
}
