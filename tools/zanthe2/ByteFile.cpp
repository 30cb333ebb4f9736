/*
 * Wraps a stdio stream that is either a file it owns or the process's standard input or output,
 * which it only borrows. Opening picks the stream, buffers an owned file and learns its length or
 * whether it can seek; Close then brings out errors that buffered writes had hidden. Bytes fetched
 * by Peek wait in a side buffer that Read empties first. After one failure, writes keep returning
 * false.
 */
#include "ByteFile.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qel::cli {

namespace {

bool IsRegular(std::FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// The system's words for the last failure, or a plain note when the
// library that failed left no reason.
std::string SystemReason(int error) {
    return error != 0 ? std::strerror(error) : "the system gave no reason";
}

}  // namespace

void CByteFile::Buffer() {
    // Larger than stdio's few kilobytes: a job is mostly reading and writing
    // large runs of bytes, at one system call per buffer.
    // (Files of our own only: standard input and output live on after us.)
    if (!m_file) return;
    constexpr size_t kBufferBytes = size_t{1} << 16;
    m_buffer.reset(new char[kBufferBytes]);
    std::setvbuf(m_stream, m_buffer.get(), _IOFBF, kBufferBytes);
}

bool CByteFile::Fail() {
    if (!m_failed) m_error = SystemReason(errno);
    m_failed = true;
    return false;
}

bool CByteFile::OpenRead(const std::string& name) {
    if (name == "-") {
        m_stream = stdin;
    } else {
        m_file.reset(std::fopen(name.c_str(), "rb"));
        if (!m_file) {
            m_error = "cannot open " + name + ": " + std::strerror(errno);
            return false;
        }
        m_stream = m_file.get();
    }
    Buffer();
    struct stat st {};
    if (fstat(fileno(m_stream), &st) == 0 && S_ISREG(st.st_mode)) m_total = st.st_size;
    return true;
}

bool CByteFile::OpenWrite(const std::string& name) {
    if (name == "-") {
        m_stream = stdout;
    } else {
        m_file.reset(std::fopen(name.c_str(), "wb"));
        if (!m_file) {
            m_error = "cannot create " + name + ": " + std::strerror(errno);
            return false;
        }
        m_stream = m_file.get();
    }
    Buffer();
    m_seekable = IsRegular(m_stream);
    return true;
}

size_t CByteFile::Read(uint8_t* bytes, size_t n) {
    if (!m_stream) return 0;
    // After Peek(4), Read(10) copies those 4 bytes and asks the stream for 6.
    const size_t fromPeek = std::min(n, m_peeked.size());
    if (fromPeek > 0) {
        std::memcpy(bytes, m_peeked.data(), fromPeek);
        m_peeked.erase(m_peeked.begin(), m_peeked.begin() + static_cast<std::ptrdiff_t>(fromPeek));
    }
    if (n == fromPeek) return fromPeek;
    // A short read need not set errno, so a stale value from an earlier call must not pass for
    // this failure's reason.
    errno = 0;
    const size_t got = std::fread(bytes + fromPeek, 1, n - fromPeek, m_stream);
    if (got < n - fromPeek && std::ferror(m_stream)) Fail();
    return fromPeek + got;
}

// The reference is to the member itself, so a later Read or Peek changes it; it can also hold more
// than n bytes after an earlier, longer Peek.
const std::vector<uint8_t>& CByteFile::Peek(size_t n) {
    if (m_stream && m_peeked.size() < n) {
        const size_t had = m_peeked.size();
        m_peeked.resize(n);
        errno = 0;
        m_peeked.resize(had + std::fread(m_peeked.data() + had, 1, n - had, m_stream));
        if (m_peeked.size() < n && std::ferror(m_stream)) Fail();
    }
    return m_peeked;
}

bool CByteFile::Write(const uint8_t* bytes, size_t n) {
    errno = 0;
    if (n > 0 && (!m_stream || std::fwrite(bytes, 1, n, m_stream) != n)) Fail();
    return !m_failed;
}

bool CByteFile::WriteAt(int64_t offset, const uint8_t* bytes, size_t n) {
    errno = 0;
    if (!m_stream || !m_seekable || std::fseek(m_stream, offset, SEEK_SET) != 0 ||
        std::fwrite(bytes, 1, n, m_stream) != n || std::fseek(m_stream, 0, SEEK_END) != 0)
        Fail();
    return !m_failed;
}

bool CByteFile::Close() {
    errno = 0;
    // Standard output is not closed here, so this flush is what brings out a late write error on
    // it.
    if (m_stream && std::fflush(m_stream) != 0) Fail();
    errno = 0;
    // release() gives up ownership first, so the deleter cannot close the same file again, even
    // when fclose fails.
    if (m_file && std::fclose(m_file.release()) != 0) Fail();
    m_stream = nullptr;
    return !m_failed;
}

}  // namespace qel::cli
