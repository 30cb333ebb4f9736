// The registry of the system. With a store path set (tests), the roots are
// keys of that name under HKEY_CURRENT_USER\<path> instead, so that a test
// leaves the user's classes alone.
#include "platform/registry.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/Text.h"

#include <windows.h>

namespace qel {

namespace {

// One setting for the whole process; empty means the real registry roots.
std::string& StorePathSetting() {
    static std::string path;
    return path;
}

// Kept per thread, so one thread's failure does not replace the text another is about to read.
std::string& LastError() {
    thread_local std::string text;
    return text;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool Fail(std::string what) {
    LastError() = std::move(what);
    return false;
}

// Turns a root name and subkey into an open base key and a path below it. With the store path
// "Software\T", root HKEY_CLASSES_ROOT and subkey "X" become Software\T\HKEY_CLASSES_ROOT\X under
// HKEY_CURRENT_USER. In that mode the root is just a key name, so the list of known roots is not
// consulted.
bool Resolve(std::string_view root, std::string_view subkey, HKEY& base, std::wstring& path) {
    std::string full;
    if (!StorePathSetting().empty()) {
        base = HKEY_CURRENT_USER;
        full = StorePathSetting() + "\\" + std::string(root);
        if (!subkey.empty()) full += "\\" + std::string(subkey);
    } else {
        if (root == "HKEY_CLASSES_ROOT")
            base = HKEY_CLASSES_ROOT;
        else if (root == "HKEY_CURRENT_USER")
            base = HKEY_CURRENT_USER;
        else if (root == "HKEY_LOCAL_MACHINE")
            base = HKEY_LOCAL_MACHINE;
        else
            return Fail("no registry root named " + std::string(root));
        full = std::string(subkey);
    }
    path = win32::Wide(full);
    return true;
}

}  // namespace

std::string RegistryStorePath() { return StorePathSetting(); }

// Resolve reads the setting at each use, so changes already queued go to the path in force at
// Commit.
void SetRegistryStorePath(std::string path) { StorePathSetting() = std::move(path); }

// Only queues the change; the registry is untouched until Commit.
void CRegistryEdit::SetValue(std::string_view root, std::string_view subkey, std::string_view name,
                             std::string_view value) {
    // Root and subkey share one string, joined by a newline that Commit cuts at.
    m_changes.push_back({false, std::string(root) + "\n" + std::string(subkey), std::string(name), std::string(value)});
}

void CRegistryEdit::DeleteKey(std::string_view root, std::string_view subkey) {
    m_changes.push_back({true, std::string(root) + "\n" + std::string(subkey), {}, {}});
}

// The changes go in one after another; the system's registry has no
// transaction that every version offers.
bool CRegistryEdit::Commit() {
    LastError().clear();
    // Changes apply in the order they were queued. The first failure ends the loop, and the
    // changes before it stay in the registry.
    for (const auto& c : m_changes) {
        const size_t cut = c.key.find('\n');
        const std::string_view root(c.key.data(), cut), subkey(c.key.data() + cut + 1, c.key.size() - cut - 1);
        HKEY base = nullptr;
        std::wstring path;
        if (!Resolve(root, subkey, base, path)) return false;
        if (c.remove) {
            const LSTATUS rc = RegDeleteTreeW(base, path.c_str());
            // A key that is already absent counts as deleted.
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                return Fail("cannot delete " + std::string(subkey) + ": " + win32::ErrorText(rc));
            if (rc == ERROR_SUCCESS) RegDeleteKeyW(base, path.c_str());
            continue;
        }
        HKEY key = nullptr;
        // Opens the key if it exists, otherwise creates it along with any missing parents.
        LSTATUS rc = RegCreateKeyExW(base, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return Fail("cannot create " + std::string(subkey) + ": " + win32::ErrorText(rc));
        const std::wstring name = win32::Wide(c.name), value = win32::Wide(c.value);
        // A null name addresses the key's default value. The size is in bytes and includes the
        // terminator: "abc" is stored as 8 bytes.
        rc = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return Fail("cannot write " + std::string(subkey) + ": " + win32::ErrorText(rc));
    }
    return true;
}

std::string RegistryLastError() { return LastError(); }

// Copies the key's string values into m_values and closes the system handle again, so later
// registry changes do not show in this object.
bool CRegistryKey::Open(std::string_view root, std::string_view subkey) {
    Close();
    HKEY base = nullptr;
    std::wstring path;
    if (!Resolve(root, subkey, base, path)) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    m_open = true;
    // A snapshot of the string values, as the key held them at Open.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameChars = 256, type = 0, bytes = 0;
        // The first call asks only for the type and data size, so that other types are skipped and
        // the buffer can be sized.
        LSTATUS rc = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) continue;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        // One character more than the data needs, because a stored string may lack its terminator.
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        // The first call replaced the buffer size with the length of the name, so it is set again.
        nameChars = 256;
        rc = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc != ERROR_SUCCESS) continue;
        // Cuts at the first null, which drops the terminator and whatever follows it.
        data.resize(wcsnlen(data.c_str(), size / sizeof(wchar_t)));
        m_values.emplace_back(win32::Narrow({name, nameChars}), win32::Narrow(data));
    }
    RegCloseKey(key);
    return true;
}

}  // namespace qel
