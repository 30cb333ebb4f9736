// The part of the loader every system shares: the name overrides and the
// order of the places a library is looked for.
#include "platform/loader.h"

#include <utility>

#include "platform/LoaderSystem.h"

namespace qel {

namespace loader_system {

std::map<std::string, std::string, std::less<>>& NameOverrides() {
    static std::map<std::string, std::string, std::less<>> overrides;
    return overrides;
}

}  // namespace loader_system

const std::string& LastLoadError() { return loader_system::LoadError(); }

void SetPlatformLibraryName(std::string_view windowsName, std::string fileName) {
    auto& overrides = loader_system::NameOverrides();
    if (fileName.empty())
        overrides.erase(std::string(windowsName));
    else
        overrides[std::string(windowsName)] = std::move(fileName);
}

bool CLibrary::Load(std::string_view directory, std::string_view windowsName) {
    using loader_system::Open;
    m_handle = nullptr;
    const std::string file = PlatformLibraryName(windowsName);
    if (file.empty()) return false;
    void* handle = nullptr;
    if (!directory.empty()) {
        handle = Open(std::string(directory) + file);
    } else if (loader_system::IsPath(file)) {
        handle = Open(file);
    } else {
        handle = Open(file);
        if (handle == nullptr) {
            const std::string own = ModuleDirectory();
            if (!own.empty()) {
                const std::string first = loader_system::LoadError();
                handle = Open(own + file);
                if (handle == nullptr) loader_system::LoadError() = first + "; " + loader_system::LoadError();
            }
        }
    }
    m_handle = handle;
    return handle != nullptr;
}

}  // namespace qel
