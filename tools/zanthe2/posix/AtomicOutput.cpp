#include "AtomicOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qel::cli {

namespace {

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

CAtomicOutput::~CAtomicOutput() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

bool CAtomicOutput::Begin(const std::string& target) {
    m_target = target;
    m_path.clear();
    if (target == "-") return true;
    // Through a symbolic link the file it names is replaced, not the link.
    char real[PATH_MAX];
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(target.c_str(), real) != nullptr)
        m_target = real;
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return true;
    const std::string dir = DirectoryOf(m_target);
    const std::string base = m_target.substr(m_target.rfind('/') == std::string::npos ? 0 : m_target.rfind('/') + 1);
    std::string name = (dir == "." && m_target.find('/') == std::string::npos ? std::string() : dir + "/") + "." +
                       base + ".XXXXXX.part";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    const int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) {
        m_error = "cannot create " + target + ": " + std::strerror(errno);
        return false;
    }
    // The mode a new file would get (or the target's own), not mkstemp's 0600.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    m_path = pattern.data();
    return true;
}

bool CAtomicOutput::Commit() {
    if (m_path.empty()) return true;
    if (!SyncPath(m_path, O_RDONLY)) {
        m_error = "writing " + m_target + " failed: " + std::strerror(errno);
        return false;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        m_error = "cannot put " + m_target + " in place: " + std::strerror(errno);
        return false;
    }
    m_path.clear();
    // The rename itself reaches the disk with its directory.
    SyncPath(DirectoryOf(m_target), O_RDONLY | O_DIRECTORY);
    return true;
}

std::string InputRefusal(const std::string& name) {
    if (name == "-" || name == "/dev/stdin" || name.rfind("/dev/fd/", 0) == 0 || name.rfind("/proc/self/fd/", 0) == 0)
        return {};
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {};  // the opener says why
    if (S_ISREG(st.st_mode)) return {};
    return name + " is " + KindOf(st.st_mode) + ", not a file to read (a stream can come through standard input, '-')";
}

}  // namespace qel::cli
