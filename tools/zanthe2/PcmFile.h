// The PCM side of a job: raw 16-bit little-endian PCM ('-' or a name ending
// in .raw) or a sound file read or written through libsndfile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace qel::cli {

class CPcmFile {
  public:
    CPcmFile();
    virtual ~CPcmFile();
    CPcmFile(const CPcmFile&) = delete;
    CPcmFile& operator=(const CPcmFile&) = delete;

    static bool IsRaw(const std::string& name);

    // False with Error() set when the file cannot be opened.
    bool OpenRead(const std::string& name);
    bool OpenWrite(const std::string& name, int32_t rate, int32_t channels);
    // Up to n samples (16-bit values, not frames); fewer only at the end.
    size_t Read(int16_t* samples, size_t n);
    bool Write(const int16_t* samples, size_t n);
    // Writes what is still buffered (a last partial frame is completed with
    // silence) and closes; false when a write failed.
    bool Close();

    bool IsSoundFile() const { return m_sound != nullptr; }
    // The sound file's format (0 for raw PCM).
    int32_t Rate() const { return m_rate; }
    int32_t Channels() const { return m_channels; }
    // Samples in the whole input, or 0 when not known (a pipe).
    int64_t TotalSamples() const { return m_total; }
    const std::string& Error() const { return m_error; }

  private:
    struct SoundCloser {
        void operator()(sf_private_tag* f) const;
    };
    struct FileCloser {
        void operator()(std::FILE* f) const;
    };

    std::unique_ptr<sf_private_tag, SoundCloser> m_sound;
    std::unique_ptr<std::FILE, FileCloser> m_file;  // a raw file we opened
    std::FILE* m_raw = nullptr;                     // the raw stream in use (ours or stdin/stdout)
    int32_t m_rate = 0, m_channels = 0;
    int64_t m_total = 0;
    // libsndfile moves whole frames; samples are handed over in any count.
    std::vector<int16_t> m_pending;
    size_t m_pendingPos = 0;
    bool m_eof = false, m_writeFailed = false, m_writing = false;
    std::string m_error;
};

}  // namespace qel::cli
