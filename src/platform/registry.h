// The few registry keys that registration writes and the MP3 adapter reads,
// kept in one text file per user. Each line holds a full key path, a value
// name (empty for the key's default value) and the value, separated by tabs.
// Key paths compare without regard to ASCII case, as registry keys do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qelzanthe2/Unknown.h"

namespace qel {

inline constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

// The store: $XDG_CONFIG_HOME/qelzanthe2/registry, or
// ~/.config/qelzanthe2/registry, unless a path was set.
std::string RegistryStorePath();
// Points the store at `path` (an empty path restores the default).
// Process-wide: for tests and installers, set before any engine runs.
void SetRegistryStorePath(std::string path);

// "CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
std::string ClassKeyPath(const CLSID& clsid);

// A set of changes to the store made as one: a later reader sees all of them
// or none. Writers take the store's lock (a file beside the store, so that
// processes and threads alike wait for each other), apply the changes to what
// the store holds then, and replace it by a new file (written, synced,
// renamed). A store that is a symbolic link is written through to its target.
class CRegistryEdit {
public:
    CRegistryEdit() = default;
    virtual ~CRegistryEdit() = default;

    // Writes one value (an empty name is the default value), creating the key.
    // Values hold no line breaks and key paths no tabs or line breaks.
    void SetValue(std::string_view root, std::string_view subkey, std::string_view name, std::string_view value);
    // Removes a key with its values and subkeys; nothing when it is absent.
    void DeleteKey(std::string_view root, std::string_view subkey);
    // False, with the store as it was, when a change is malformed, the store
    // is not a regular file, or it cannot be read or written; then
    // RegistryLastError() says why.
    bool Commit();

private:
    struct Change {
        bool remove;
        std::string key;
        std::string name;
        std::string value;
    };
    std::vector<Change> m_changes;
};

// One-change edits.
bool RegistrySetValue(std::string_view root, std::string_view subkey, std::string_view name,
                      std::string_view value);
// True also when the key was absent.
bool RegistryDeleteKey(std::string_view root, std::string_view subkey);

// Why the last refused edit or read of the store on this thread failed, in
// the system's words where the system refused it ("" when nothing failed).
std::string RegistryLastError();

// A key opened for reading: a snapshot of its values at Open.
class CRegistryKey {
public:
    CRegistryKey() = default;
    virtual ~CRegistryKey() = default;

    // False when the key (or any subkey of it) is not in the store, or the
    // store is not a regular file (it is never opened then).
    bool Open(std::string_view root, std::string_view subkey);
    // Copies the value as a NUL-terminated string into `buffer`, which holds
    // `size` bytes; `size` becomes the bytes the value takes with its NUL.
    // False, with nothing copied, when the value is absent or does not fit.
    bool QueryValue(std::string_view name, char* buffer, uint32_t& size) const;
    void Close();
    bool IsOpen() const { return m_open; }

private:
    bool m_open = false;
    std::vector<std::pair<std::string, std::string>> m_values;
};

}  // namespace qel
