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

}  // namespace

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
    m_seekable = IsRegular(m_stream);
    return true;
}

size_t CByteFile::Read(uint8_t* bytes, size_t n) {
    if (!m_stream) return 0;
    const size_t fromPeek = std::min(n, m_peeked.size());
    if (fromPeek > 0) {
        std::memcpy(bytes, m_peeked.data(), fromPeek);
        m_peeked.erase(m_peeked.begin(), m_peeked.begin() + static_cast<std::ptrdiff_t>(fromPeek));
    }
    return fromPeek + (n > fromPeek ? std::fread(bytes + fromPeek, 1, n - fromPeek, m_stream) : 0);
}

const std::vector<uint8_t>& CByteFile::Peek(size_t n) {
    if (m_stream && m_peeked.size() < n) {
        const size_t had = m_peeked.size();
        m_peeked.resize(n);
        m_peeked.resize(had + std::fread(m_peeked.data() + had, 1, n - had, m_stream));
    }
    return m_peeked;
}

bool CByteFile::Write(const uint8_t* bytes, size_t n) {
    if (n > 0 && (!m_stream || std::fwrite(bytes, 1, n, m_stream) != n)) Failed();
    return !m_failed;
}

void CByteFile::Failed() {
    // The first reason is the one that tells (a full disk, a closed pipe).
    if (!m_failed && errno != 0) m_error = std::strerror(errno);
    m_failed = true;
}

bool CByteFile::WriteAt(int64_t offset, const uint8_t* bytes, size_t n) {
    if (!m_stream || !m_seekable || std::fseek(m_stream, offset, SEEK_SET) != 0 ||
        std::fwrite(bytes, 1, n, m_stream) != n || std::fseek(m_stream, 0, SEEK_END) != 0)
        Failed();
    return !m_failed;
}

bool CByteFile::Close() {
    if (m_stream && std::fflush(m_stream) != 0) Failed();
    if (m_file && std::fclose(m_file.release()) != 0) Failed();
    m_stream = nullptr;
    return !m_failed;
}

}  // namespace qel::cli
