// A library file someone else put where the engine looks for one: the input
// is the file. Only the check before loading runs (a file that passes is
// never loaded here: its code would run); whatever the bytes, it answers
// without reading outside the file, and a file it passes has its segments
// inside.
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ElfCheck.h"

namespace {

const std::string& FilePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/qel_fuzz_library_XXXXXX";
        const char* made = ::mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/libfuzz.so";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FilePath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::string fault = qel::LibraryFileFault(path);
    if (!fault.empty()) return 0;
    // Passed: the header and every program header must be inside the input.
    ElfW(Ehdr) eh;
    if (size < sizeof eh) std::abort();
    std::memcpy(&eh, data, sizeof eh);
    if (eh.e_phoff > size || uint64_t{eh.e_phnum} * sizeof(ElfW(Phdr)) > size - eh.e_phoff) std::abort();
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, data + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_filesz > 0 && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) std::abort();
    }
    return 0;
}
