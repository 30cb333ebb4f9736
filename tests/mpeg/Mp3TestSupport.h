// Shared pieces of the MP3 tests: a registry store of their own in a
// temporary directory, class keys that point at a directory, and a look at
// which library file the process has loaded.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/loader.h"
#include "platform/registry.h"

namespace qel::test {

inline const std::string kFakeLameDir = QEL_TEST_FAKE_LAME_DIR;
inline const std::string kRealLameDir = QEL_TEST_LAME_ENC_DIR;

// The stand-in of one search place; "plain" lies beside the test program.
inline std::string FakeLibrary(const std::string& place) {
    const std::string file = "libqel_lame_enc.so";
    return place == "plain" ? ModuleDirectory() + file : kFakeLameDir + "/" + place + "/" + file;
}

// Whether the file at `path` is mapped into the process right now.
inline bool IsMapped(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

// A registry store of the test's own, removed afterwards.
class CScopedRegistry {
public:
    CScopedRegistry() {
        char pattern[] = "/tmp/qel_registry_XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        m_dir = dir != nullptr ? dir : "";
        SetRegistryStorePath(m_dir + "/registry");
    }
    ~CScopedRegistry() {
        SetRegistryStorePath({});
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    CScopedRegistry(const CScopedRegistry&) = delete;
    CScopedRegistry& operator=(const CScopedRegistry&) = delete;

    // The class's module is registered as `file` (any name) in `dir`.
    static bool RegisterClassIn(const CLSID& clsid, const std::string& dir, const std::string& file = "module.so") {
        return RegistrySetValue(kClassesRoot, ClassKeyPath(clsid) + "\\InprocServer32", "", dir + "/" + file);
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

}  // namespace qel::test
