#include "Mp3Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/loader.h"

#ifndef QEL_INSTALL_LIBDIR
#define QEL_INSTALL_LIBDIR "lib"
#endif

namespace qel::cli {

namespace {

std::string RealDirectoryOfProgram() {
    char* real = realpath("/proc/self/exe", nullptr);
    if (real == nullptr) return {};
    std::string path(real);
    std::free(real);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

bool FindMp3Library(std::string& message) {
    const std::string file = PlatformLibraryName("lame_enc.dll");
    // Kept open for the process: the engine's load then finds it by name.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle != nullptr) return true;
    std::vector<std::string> places;
    const std::string own = RealDirectoryOfProgram();
    if (!own.empty()) {
        places.push_back(own);
        places.push_back(own + "../" QEL_INSTALL_LIBDIR "/");
    }
    for (const std::string& dir : places) {
        handle = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle != nullptr) return true;
    }
    message = "the MP3 encoder library " + file + " was not found: looked in ";
    for (const std::string& dir : places) message += dir + ", ";
    message += "and the dynamic linker's path (LD_LIBRARY_PATH, the system's directories)";
    return false;
}

}  // namespace qel::cli
