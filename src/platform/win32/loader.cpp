/*
 * Loads libraries, resolves their symbols and finds the directories they may sit in, with UTF-8
 * paths outside and UTF-16 in the system calls. Open returns null on failure and leaves the reason
 * in a per-thread text, which a successful load clears.
 */
#include "platform/loader.h"
#include "platform/LoaderSystem.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/Text.h"

#include <windows.h>

namespace qel {

namespace {



// Keeps the trailing separator, so a file name can be appended directly; a bare name gives an
// empty string.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

namespace loader_system {

std::string& LoadError() {
    thread_local std::string text;
    return text;
}

bool IsPath(const std::string& file) { return file.find_first_of("\\/") != std::string::npos; }

// The loader keeps one mapping per file and counts loads; libraries stay
// loaded for the life of the process, as on the other platforms.
void* Open(const std::string& file) {
    // No error box for a missing or broken file: the caller goes on to its
    // next place.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const bool path = file.find_first_of("\\/") != std::string::npos;
    // Only a name with a separator is checked beforehand. A bare name is left to the system's
    // search order, so there is no single file to test.
    if (path) {
        const DWORD attributes = GetFileAttributesW(win32::Wide(file).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            SetErrorMode(oldMode);
            loader_system::LoadError() = file + ": no such file";
            return nullptr;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            SetErrorMode(oldMode);
            loader_system::LoadError() = file + ": not a regular file";
            return nullptr;
        }
    }
    // For a path, the altered search order looks for the library's own dependencies beside it
    // rather than beside the executable.
    HMODULE module = LoadLibraryExW(win32::Wide(file).c_str(), nullptr, path ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    // Taken before SetErrorMode and the text conversions, which may change the thread's last
    // error.
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (module == nullptr) {
        loader_system::LoadError() = file + ": " + win32::ErrorText(code);
        return nullptr;
    }
    loader_system::LoadError().clear();
    return module;
}

}  // namespace loader_system


// Libraries have their Windows names here already.
std::string PlatformLibraryName(std::string_view windowsName) {
    const auto& overrides = loader_system::NameOverrides();
    if (auto it = overrides.find(windowsName); it != overrides.end()) return it->second;
    return std::string(windowsName);
}


// Counts the separator: "a\b.dll" gives 2, a bare name 0.
size_t DirectoryPartLength(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Finds the file of the module that contains the address, or an empty string if there is none. The
// reference count is left unchanged, so there is no handle to release.
std::string ModuleFileOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A truncated name returns the full buffer size, so only a smaller n means that the whole
        // path fitted. Otherwise the buffer doubles, 260 to 520 and so on, until a size of 32768
        // or more has been tried.
        if (n < path.size()) {
            path.resize(n);
            return win32::Narrow(path);
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// Its own address identifies the module this code is linked into, which may be a DLL rather than
// the host's executable.
std::string ModuleDirectory() { return DirectoryOf(ModuleFileOf(reinterpret_cast<const void*>(&ModuleDirectory))); }

std::string SystemLibraryDirectory() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32";
    return win32::Narrow({dir, n});
}


void* CLibrary::Symbol(const char* name) const {
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

}  // namespace qel
