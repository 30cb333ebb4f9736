#include "ByteFile.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

namespace qel::cli {

bool CByteFile::OpenRead(const std::string& name) {
    if (name == "-") {
        m_stream = stdin;
        return true;
    }
    m_file.reset(std::fopen(name.c_str(), "rb"));
    if (!m_file) {
        m_error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    m_stream = m_file.get();
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_total = st.st_size;
    return true;
}

bool CByteFile::OpenWrite(const std::string& name) {
    if (name == "-") {
        m_stream = stdout;
        return true;
    }
    m_file.reset(std::fopen(name.c_str(), "wb"));
    if (!m_file) {
        m_error = "cannot create " + name + ": " + std::strerror(errno);
        return false;
    }
    m_stream = m_file.get();
    return true;
}

size_t CByteFile::Read(uint8_t* bytes, size_t n) {
    return m_stream ? std::fread(bytes, 1, n, m_stream) : 0;
}

bool CByteFile::Write(const uint8_t* bytes, size_t n) {
    if (n > 0 && (!m_stream || std::fwrite(bytes, 1, n, m_stream) != n)) m_failed = true;
    return !m_failed;
}

bool CByteFile::Close() {
    if (m_stream && std::fflush(m_stream) != 0) m_failed = true;
    if (m_file && std::fclose(m_file.release()) != 0) m_failed = true;
    m_stream = nullptr;
    return !m_failed;
}

}  // namespace qel::cli
