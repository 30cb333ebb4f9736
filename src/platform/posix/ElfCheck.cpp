#include "platform/ElfCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qel {

namespace {

// More program headers than any real library has: a damaged count is not
// read as thousands of entries.
constexpr uint32_t kMaxProgramHeaders = 256;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnData = ELFDATA2LSB;
#else
constexpr unsigned char kOwnData = ELFDATA2MSB;
#endif
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// [offset, offset + length) within a file of `size` bytes, without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

bool ReadAt(int fd, void* to, size_t bytes, uint64_t offset) {
    auto* p = static_cast<unsigned char*>(to);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        bytes -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

std::string Fault(int fd, uint64_t size) {
    ElfW(Ehdr) eh;
    if (size < sizeof eh || !ReadAt(fd, &eh, sizeof eh, 0)) return "too short for a library";
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != kOwnClass) return "an ELF file of the other word size";
    if (eh.e_ident[EI_DATA] != kOwnData) return "an ELF file of the other byte order";
    if (eh.e_type != ET_DYN) return "not a shared library (ELF type " + std::to_string(eh.e_type) + ")";
    if (eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders || eh.e_phentsize != sizeof(ElfW(Phdr)))
        return "damaged ELF header (" + std::to_string(eh.e_phnum) + " program headers of " +
               std::to_string(eh.e_phentsize) + " bytes)";
    const uint64_t table = uint64_t{eh.e_phnum} * sizeof(ElfW(Phdr));
    if (!Inside(eh.e_phoff, table, size)) return "cut short: its program headers lie past the end of the file";
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (!ReadAt(fd, ph.data(), table, eh.e_phoff)) return "cannot be read";
    bool loads = false;
    for (const ElfW(Phdr)& p : ph) {
        if (p.p_type == PT_LOAD) {
            loads = true;
            if (p.p_filesz > p.p_memsz) return "damaged: a segment holds more bytes than it maps";
        }
        // Every segment with contents in the file must find them there.
        if (p.p_filesz > 0 && !Inside(p.p_offset, p.p_filesz, size))
            return "cut short: a segment ends at byte " + std::to_string(p.p_offset + p.p_filesz) + " of " +
                   std::to_string(size);
    }
    if (!loads) return "damaged: no loadable segment";
    // The linker does not read the section table, but a whole file always
    // ends with it: a file cut in its last part is damaged all the same.
    if (eh.e_shnum > 0 && !Inside(eh.e_shoff, uint64_t{eh.e_shnum} * eh.e_shentsize, size))
        return "cut short: its section table lies past the end of the file";
    return {};
}

}  // namespace

std::string LibraryFileFault(const std::string& path) {
    // Non-blocking, so that a FIFO put in a library's place is not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else
        why = Fault(fd, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    return why;
}

}  // namespace qel
