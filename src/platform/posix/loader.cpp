#include "platform/loader.h"
#include "platform/LoaderSystem.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <unistd.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ElfCheck.h"

namespace qel {

namespace {


bool EndsWithDll(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    static constexpr char kDll[] = ".dll";
    for (size_t i = 0; i < 4; ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != kDll[i]) return false;
    }
    return true;
}

std::string DirectoryOf(const char* path) {
    if (path == nullptr) return {};
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string{} : p.substr(0, slash + 1);
}


// Libraries stay loaded for the life of the process, each mapped once:
// unloading runs under the dynamic linker's lock while other engines may be
// loading (ThreadSanitizer reported races inside dlclose under 16 threads),
// and every stream would pay for a whole load again. Keyed by the file
// itself (device and inode), or by the name given to the linker's search.
struct KeptLibraries {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, void*> byFile;
    std::map<std::string, void*, std::less<>> byName;
};

KeptLibraries& Kept() {
    static KeptLibraries* kept = new KeptLibraries;  // never destroyed: its handles outlive every static
    return *kept;
}

}  // namespace

namespace loader_system {

std::string& LoadError() {
    thread_local std::string text;
    return text;
}

bool IsPath(const std::string& file) { return file.find('/') != std::string::npos; }

// A path is loaded only when it names a regular file that holds a whole
// library: the dynamic linker would wait for ever on a FIFO and maps a cut
// file's missing pages, which kills the process when touched.
void* Open(const std::string& file) {
    KeptLibraries& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    const bool path = file.find('/') != std::string::npos;
    std::pair<dev_t, ino_t> id{};
    if (path) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            loader_system::LoadError() = file + ": no such file";
            return nullptr;
        }
        id = {st.st_dev, st.st_ino};
        if (auto it = kept.byFile.find(id); it != kept.byFile.end()) {
            loader_system::LoadError().clear();
            return it->second;
        }
        const std::string fault = LibraryFileFault(file);
        if (!fault.empty()) {
            loader_system::LoadError() = file + ": " + fault;
            return nullptr;
        }
    } else if (auto it = kept.byName.find(file); it != kept.byName.end()) {
        loader_system::LoadError().clear();
        return it->second;
    }
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loader_system::LoadError() = why ? why : file + ": cannot be loaded";
        return nullptr;
    }
    loader_system::LoadError().clear();
    if (path)
        kept.byFile[id] = handle;
    else
        kept.byName[file] = handle;
    return handle;
}

}  // namespace loader_system


std::string PlatformLibraryName(std::string_view windowsName) {
    const auto& overrides = loader_system::NameOverrides();
    if (auto it = overrides.find(windowsName); it != overrides.end()) return it->second;
    if (!EndsWithDll(windowsName)) return std::string(windowsName);
    return "libqel_" + std::string(windowsName.substr(0, windowsName.size() - 4)) + ".so";
}


std::string ModuleDirectory() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&ModuleDirectory), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0)
        return {};
    // Linked into the program itself, the module is the program, whose name
    // the dynamic linker gives as it was typed (argv[0], perhaps found through
    // PATH): the kernel knows the real file.
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0')) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return {};
        self[n] = '\0';
        return DirectoryOf(self);
    }
    return DirectoryOf(info.dli_fname);
}

size_t DirectoryPartLength(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string ModuleFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

std::string SystemLibraryDirectory() {
    // A function that no sanitizer runtime intercepts, so that its address
    // lies in the C library itself.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &info) != 0) {
        std::string dir = DirectoryOf(info.dli_fname);
        if (dir.size() > 1) {
            dir.pop_back();
            return dir;
        }
    }
    return "/usr/lib";
}



void* CLibrary::Symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

}  // namespace qel
