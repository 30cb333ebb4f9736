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

// Writes one value (an empty name is the default value), creating the key.
// Values hold no line breaks and key paths no tabs or line breaks.
bool RegistrySetValue(std::string_view root, std::string_view subkey, std::string_view name,
                      std::string_view value);
// Removes a key with its values and subkeys; true also when it was absent.
bool RegistryDeleteKey(std::string_view root, std::string_view subkey);

// A key opened for reading: a snapshot of its values at Open.
class CRegistryKey {
public:
    CRegistryKey() = default;
    virtual ~CRegistryKey() = default;

    // False when the key (or any subkey of it) is not in the store.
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
