#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

struct Entry {
    std::string key;
    std::string name;
    std::string value;
};

std::string& StorePathSetting() {
    static std::string path;
    return path;
}

std::string& LastError() {
    thread_local std::string text;
    return text;
}

// Records why an operation failed and returns false for the caller to pass on.
bool Fail(std::string what) {
    LastError() = std::move(what);
    return false;
}

bool FailErrno(const std::string& what, const std::string& path) {
    const int code = errno;
    return Fail(what + " " + path + ": " + std::strerror(code));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// `key` is `parent` itself or one of its subkeys.
bool WithinKey(std::string_view key, std::string_view parent) {
    if (key.size() < parent.size() || !SameKey(key.substr(0, parent.size()), parent)) return false;
    return key.size() == parent.size() || key[parent.size()] == '\\';
}

std::string FullKey(std::string_view root, std::string_view subkey) {
    std::string key(root);
    while (!subkey.empty() && subkey.front() == '\\') subkey.remove_prefix(1);
    while (!subkey.empty() && subkey.back() == '\\') subkey.remove_suffix(1);
    if (!subkey.empty()) key.append("\\").append(subkey);
    return key;
}

bool Clean(std::string_view s, bool allowTab) {
    for (char c : s)
        if (c == '\n' || c == '\r' || (!allowTab && c == '\t')) return false;
    return true;
}

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Get() const { return m_fd; }
    // Closes now, for the caller to see the result.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::vector<Entry> Parse(const std::string& text) {
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string_view line(text.data() + at, eol - at);
        at = eol + 1;
        const size_t a = line.find('\t');
        if (a == std::string_view::npos) continue;
        const size_t b = line.find('\t', a + 1);
        if (b == std::string_view::npos) continue;
        entries.push_back({std::string(line.substr(0, a)), std::string(line.substr(a + 1, b - a - 1)),
                           std::string(line.substr(b + 1))});
    }
    return entries;
}

// A store holds a few dozen lines; one far larger is damage or a trap (a
// 113 MB store cost 477 MB of memory for one MP3 encode) and is not read.
constexpr int64_t kMaxStoreBytes = 1 << 20;

std::string TooLarge(const std::string& path, int64_t bytes) {
    return "the registry store " + path + " holds " + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(kMaxStoreBytes) + " a store may hold: not read";
}

// Reads the store at `path`. An absent store is an empty one; anything but a
// regular file is refused before it is opened (a FIFO would block the
// reader), and opened without blocking in case it changed in between.
bool ReadStore(const std::string& path, std::vector<Entry>& entries) {
    entries.clear();
    if (path.empty()) return Fail("no registry store: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? true : FailErrno("cannot read", path);
    if (!S_ISREG(st.st_mode)) return Fail("the registry store " + path + " is not a regular file");
    CFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return errno == ENOENT ? true : FailErrno("cannot read", path);
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("the registry store " + path + " is not a regular file");
    if (st.st_size > kMaxStoreBytes) return Fail(TooLarge(path, st.st_size));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno("cannot read", path);
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Grown since it was measured.
        if (static_cast<int64_t>(text.size()) > kMaxStoreBytes)
            return Fail(TooLarge(path, static_cast<int64_t>(text.size())));
    }
    entries = Parse(text);
    return true;
}

bool MakeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno("cannot create", dir);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that a write replaces: the store itself, or the end of the chain
// of symbolic links it starts (which may not exist yet).
bool ResolveStore(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? true : FailErrno("cannot reach", target);
        if (!S_ISLNK(st.st_mode)) return true;
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return FailErrno("cannot follow", target);
        if (static_cast<size_t>(n) >= link.size()) return Fail("the link " + target + " is too long");
        link.resize(static_cast<size_t>(n));
        target = link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
    }
    errno = ELOOP;
    return FailErrno("cannot follow", path);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `entries` to a new file beside `target`, syncs it and renames it over
// the target, so that a reader never sees half a store and a crash leaves the
// old store or the new one.
bool WriteStore(const std::string& target, const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries) text.append(e.key).append("\t").append(e.name).append("\t").append(e.value).append("\n");
    std::string temp = target + ".XXXXXX";
    CFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) return FailErrno("cannot create a file beside", target);
    // The new store keeps the old one's permissions.
    struct stat st {};
    bool ok = true;
    if (::stat(target.c_str(), &st) == 0) ok = ::fchmod(fd.Get(), st.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        errno = code;
        return FailErrno("cannot write", target);
    }
    // The rename itself lasts once the directory is synced.
    CFd dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    return true;
}

}  // namespace

void CRegistryEdit::SetValue(std::string_view root, std::string_view subkey, std::string_view name,
                             std::string_view value) {
    m_changes.push_back({false, FullKey(root, subkey), std::string(name), std::string(value)});
}

void CRegistryEdit::DeleteKey(std::string_view root, std::string_view subkey) {
    m_changes.push_back({true, FullKey(root, subkey), {}, {}});
}

bool CRegistryEdit::Commit() {
    LastError().clear();
    for (const Change& c : m_changes) {
        if (!Clean(c.key, false)) return Fail("the key path \"" + c.key + "\" holds a tab or a line break");
        if (!Clean(c.name, false)) return Fail("the value name of " + c.key + " holds a tab or a line break");
        if (!Clean(c.value, true)) return Fail("the value of " + c.key + " holds a line break");
    }
    std::string target;
    const std::string path = RegistryStorePath();
    if (path.empty()) return Fail("no registry store: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    if (!ResolveStore(path, target) || !MakeParents(target)) return false;
    // One writer at a time. The lock is a file of its own, since the store is
    // replaced by each write; flock conflicts between any two open
    // descriptions, so threads of one process wait for each other too.
    const std::string lockPath = target + ".lock";
    CFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (lock.Get() < 0) return FailErrno("cannot open the lock", lockPath);
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return FailErrno("cannot lock", lockPath);

    std::vector<Entry> entries;
    if (!ReadStore(target, entries)) return false;
    bool changed = false;
    for (const Change& c : m_changes) {
        if (c.remove) {
            const size_t before = entries.size();
            std::erase_if(entries, [&](const Entry& e) { return WithinKey(e.key, c.key); });
            changed = changed || entries.size() != before;
            continue;
        }
        bool replaced = false;
        for (Entry& e : entries) {
            if (SameKey(e.key, c.key) && e.name == c.name) {
                e.value = c.value;
                replaced = true;
            }
        }
        if (!replaced) entries.push_back({c.key, c.name, c.value});
        changed = true;
    }
    return !changed || WriteStore(target, entries);
}

std::string RegistryLastError() { return LastError(); }

std::string RegistryStorePath() {
    if (!StorePathSetting().empty()) return StorePathSetting();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/qelzanthe2/registry";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qelzanthe2/registry";
    return {};
}

void SetRegistryStorePath(std::string path) { StorePathSetting() = std::move(path); }

bool CRegistryKey::Open(std::string_view root, std::string_view subkey) {
    Close();
    const std::string key = FullKey(root, subkey);
    std::vector<Entry> entries;
    if (!ReadStore(RegistryStorePath(), entries)) return false;
    for (Entry& e : entries) {
        if (!WithinKey(e.key, key)) continue;
        m_open = true;
        if (e.key.size() == key.size()) m_values.emplace_back(std::move(e.name), std::move(e.value));
    }
    return m_open;
}

}  // namespace qel
