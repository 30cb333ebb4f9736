// The compressed side of a job: the raw byte stream, '-' for stdin/stdout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qel::cli {

class CByteFile {
  public:
    CByteFile() = default;
    virtual ~CByteFile() = default;
    CByteFile(const CByteFile&) = delete;
    CByteFile& operator=(const CByteFile&) = delete;

    bool OpenRead(const std::string& name);
    bool OpenWrite(const std::string& name);
    // Up to n bytes; fewer only at the end of the stream.
    size_t Read(uint8_t* bytes, size_t n);
    bool Write(const uint8_t* bytes, size_t n);
    bool Close();

    // The stream's length, or 0 when not known (a pipe).
    int64_t TotalBytes() const { return m_total; }
    const std::string& Error() const { return m_error; }

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::FILE* m_stream = nullptr;
    int64_t m_total = 0;
    bool m_failed = false;
    std::string m_error;
};

}  // namespace qel::cli
