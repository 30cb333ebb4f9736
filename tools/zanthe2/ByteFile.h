// The compressed side of a job: the raw byte stream, '-' for stdin/stdout.
// Reading can look at the first bytes before they are read (to tell a
// stream's type on a pipe); writing can patch bytes already written when
// the output can seek.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qel::cli {

class CByteFile {
  public:
    CByteFile() = default;
    virtual ~CByteFile() = default;
    CByteFile(const CByteFile&) = delete;
    CByteFile& operator=(const CByteFile&) = delete;

    bool OpenRead(const std::string& name);
    // Reads a stream that is already open (not closed here).
    void AttachRead(std::FILE* stream) { m_stream = stream; }
    bool OpenWrite(const std::string& name);
    // Up to n bytes; fewer only at the end of the stream.
    size_t Read(uint8_t* bytes, size_t n);
    // The next bytes (up to n, fewer at the end), left to be read again.
    const std::vector<uint8_t>& Peek(size_t n);
    bool Write(const uint8_t* bytes, size_t n);
    // Whether WriteAt can patch the output (a regular file, also as stdout).
    bool CanSeek() const { return m_seekable; }
    // Overwrites bytes at `offset` and returns to the end; false on failure.
    bool WriteAt(int64_t offset, const uint8_t* bytes, size_t n);
    bool Close();

    // The stream's length, or 0 when not known (a pipe).
    int64_t TotalBytes() const { return m_total; }
    // Why opening failed ("cannot open x: ..."), or after a failed read,
    // write or close the system's reason ("No space left on device").
    const std::string& Error() const { return m_error; }
    // Whether a read stopped on an error rather than at the end.
    bool Failed() const { return m_failed; }

  private:
    // Records the first failure's reason from errno; false.
    bool Fail();
    // Gives the stream a large buffer, before its first read or write.
    void Buffer();
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // The stream's buffer outlives it: declared before the file, it is
    // freed after the file is closed.
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::FILE* m_stream = nullptr;
    std::vector<uint8_t> m_peeked;
    int64_t m_total = 0;
    bool m_failed = false, m_seekable = false;
    std::string m_error;
};

}  // namespace qel::cli
