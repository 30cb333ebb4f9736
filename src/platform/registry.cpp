#include "platform/registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace qel {

namespace {

struct Entry {
    std::string key;
    std::string name;
    std::string value;
};

std::string& StorePathSetting() {
    static std::string path;
    return path;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// `key` is `parent` itself or one of its subkeys.
bool WithinKey(std::string_view key, std::string_view parent) {
    if (key.size() < parent.size() || !SameKey(key.substr(0, parent.size()), parent)) return false;
    return key.size() == parent.size() || key[parent.size()] == '\\';
}

std::string FullKey(std::string_view root, std::string_view subkey) {
    std::string key(root);
    while (!subkey.empty() && subkey.front() == '\\') subkey.remove_prefix(1);
    while (!subkey.empty() && subkey.back() == '\\') subkey.remove_suffix(1);
    if (!subkey.empty()) key.append("\\").append(subkey);
    return key;
}

bool Clean(std::string_view s, bool allowTab) {
    for (char c : s)
        if (c == '\n' || c == '\r' || (!allowTab && c == '\t')) return false;
    return true;
}

std::vector<Entry> ReadStore() {
    std::vector<Entry> entries;
    std::ifstream in(RegistryStorePath());
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t');
        if (a == std::string::npos) continue;
        const size_t b = line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        entries.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return entries;
}

bool MakeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Written to a side file first and renamed over the store, so that a reader
// never sees half a store.
bool WriteStore(const std::vector<Entry>& entries) {
    const std::string path = RegistryStorePath();
    if (path.empty() || !MakeParents(path)) return false;
    const std::string temp = path + ".new" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const Entry& e : entries) out << e.key << '\t' << e.name << '\t' << e.value << '\n';
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string RegistryStorePath() {
    if (!StorePathSetting().empty()) return StorePathSetting();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/qelzanthe2/registry";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qelzanthe2/registry";
    return {};
}

void SetRegistryStorePath(std::string path) { StorePathSetting() = std::move(path); }

std::string ClassKeyPath(const CLSID& c) {
    char text[64];
    std::snprintf(text, sizeof text, "CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(c.Data1), static_cast<unsigned>(c.Data2), static_cast<unsigned>(c.Data3),
                  c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6],
                  c.Data4[7]);
    return text;
}

bool RegistrySetValue(std::string_view root, std::string_view subkey, std::string_view name,
                      std::string_view value) {
    const std::string key = FullKey(root, subkey);
    if (!Clean(key, false) || !Clean(name, false) || !Clean(value, true)) return false;
    std::vector<Entry> entries = ReadStore();
    bool replaced = false;
    for (Entry& e : entries) {
        if (SameKey(e.key, key) && e.name == name) {
            e.value = std::string(value);
            replaced = true;
        }
    }
    if (!replaced) entries.push_back({key, std::string(name), std::string(value)});
    return WriteStore(entries);
}

bool RegistryDeleteKey(std::string_view root, std::string_view subkey) {
    const std::string key = FullKey(root, subkey);
    std::vector<Entry> entries = ReadStore();
    std::vector<Entry> kept;
    for (Entry& e : entries)
        if (!WithinKey(e.key, key)) kept.push_back(std::move(e));
    if (kept.size() == entries.size()) return true;
    return WriteStore(kept);
}

bool CRegistryKey::Open(std::string_view root, std::string_view subkey) {
    Close();
    const std::string key = FullKey(root, subkey);
    for (Entry& e : ReadStore()) {
        if (!WithinKey(e.key, key)) continue;
        m_open = true;
        if (e.key.size() == key.size()) m_values.emplace_back(std::move(e.name), std::move(e.value));
    }
    return m_open;
}

bool CRegistryKey::QueryValue(std::string_view name, char* buffer, uint32_t& size) const {
    if (!m_open) return false;
    for (const auto& [n, v] : m_values) {
        if (n != name) continue;
        const uint64_t need = uint64_t{v.size()} + 1;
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

void CRegistryKey::Close() {
    m_open = false;
    m_values.clear();
}

}  // namespace qel
