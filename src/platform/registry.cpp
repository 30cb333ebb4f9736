// The parts of the registry store that every system's store shares.
#include "platform/registry.h"

#include <cstdio>
#include <cstring>

namespace qel {

// Each call locks, reads and rewrites the store by itself; changes that must appear together
// belong in one CRegistryEdit.
bool RegistrySetValue(std::string_view root, std::string_view subkey, std::string_view name,
                      std::string_view value) {
    CRegistryEdit edit;
    edit.SetValue(root, subkey, name, value);
    return edit.Commit();
}

bool RegistryDeleteKey(std::string_view root, std::string_view subkey) {
    CRegistryEdit edit;
    edit.DeleteKey(root, subkey);
    return edit.Commit();
}

std::string ClassKeyPath(const CLSID& c) {
    // The text takes 44 characters and a NUL, so it fits.
    char text[64];
    std::snprintf(text, sizeof text, "CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(c.Data1), static_cast<unsigned>(c.Data2), static_cast<unsigned>(c.Data3),
                  c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6],
                  c.Data4[7]);
    return text;
}

bool CRegistryKey::QueryValue(std::string_view name, char* buffer, uint32_t& size) const {
    if (!m_open) return false;
    for (const auto& [n, v] : m_values) {
        // Value names must match exactly, case included, unlike key paths.
        if (n != name) continue;
        const uint64_t need = uint64_t{v.size()} + 1;
        // For the value "abc", need is 4: a null or 3-byte buffer fails with size set to 4, so the
        // caller can retry. An absent name leaves size unchanged.
        if (buffer == nullptr || need > size) {
            size = need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
            return false;
        }
        std::memcpy(buffer, v.c_str(), v.size() + 1);
        size = static_cast<uint32_t>(need);
        return true;
    }
    return false;
}

// Open calls this first, so values of a previous key never mix with the new ones.
void CRegistryKey::Close() {
    m_open = false;
    m_values.clear();
}

}  // namespace qel
