// The PCM side of a job: raw 16-bit little-endian PCM, a sound file read or
// written through libsndfile, or a WAVE stream on a pipe. Whatever is read
// comes out as 16-bit samples of one or two channels: float is scaled and
// clipped, more channels are mixed down to stereo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ByteFile.h"
#include "WaveFile.h"

struct sf_private_tag;

namespace qel::cli {

class CPcmFile {
  public:
    CPcmFile();
    virtual ~CPcmFile();
    CPcmFile(const CPcmFile&) = delete;
    CPcmFile& operator=(const CPcmFile&) = delete;

    // The type of the PCM side named `name`: the -t value when given, else
    // its extension ("raw", "wav", "flac", ...), "raw" for '-'. Empty with
    // `error` set for an extension that nothing writes (writing) or a type
    // that is not known.
    static std::string TypeOf(const std::string& name, const std::string& given, bool writing, std::string& error);
    // The types libsndfile writes, by extension, and "raw".
    static std::string KnownTypes();

    // False with Error() set when the input cannot be opened or read.
    // type "": sniffed ('-' is raw unless it starts with a RIFF header).
    bool OpenRead(const std::string& name, const std::string& type);
    // An open stream read as '-' is: a WAVE stream, or raw PCM.
    bool OpenReadStream(std::FILE* stream, const std::string& type);
    bool OpenWrite(const std::string& name, const std::string& type, int32_t rate, int32_t channels);
    // Up to n samples (16-bit values, not frames); fewer only at the end.
    size_t Read(int16_t* samples, size_t n);
    bool Write(const int16_t* samples, size_t n);
    // Writes what is still buffered (a last partial frame is completed with
    // silence) and closes; false when a write failed.
    bool Close();

    bool IsRaw() const { return m_raw; }
    // The input's format as delivered (0 for raw PCM): at most 2 channels.
    int32_t Rate() const { return m_rate; }
    int32_t Channels() const { return m_channels; }
    // The input's own channel count before any mixing down.
    int32_t SourceChannels() const { return m_sourceChannels; }
    // Frames in the whole input, or 0 when not known (a pipe).
    int64_t TotalFrames() const { return m_totalFrames; }
    // What was read ("a 32-bit float WAVE file"), for the notes.
    const std::string& Description() const { return m_description; }
    // Why opening failed, or after a failed write or close the reason.
    const std::string& Error() const { return m_error; }
    // Whether reading stopped on an error rather than at the end.
    bool ReadFailed() const { return m_readFailed || (m_bytes.Failed() && !m_writing); }

  private:
    void WriteFailed(const std::string& reason);
    // Hands the whole frames gathered for a sound file to libsndfile.
    void WriteWholeFrames();
    struct SoundCloser {
        void operator()(sf_private_tag* f) const;
    };
    bool OpenWaveStream(const std::string& name);
    bool OpenPipe(const std::string& name, const std::string& t);
    bool SetSource(int32_t rate, int32_t channels);
    // Up to `frames` delivered frames into `out`; fewer only at the end.
    size_t ReadFrames(int16_t* out, size_t frames);
    // Up to `frames` source frames into m_frames as values in [-1, 1).
    size_t ReadSourceFrames(size_t frames);

    std::unique_ptr<sf_private_tag, SoundCloser> m_sound;
    bool m_soundFloat = false;  // libsndfile reads it as float
    CByteFile m_bytes;          // raw PCM and WAVE streams
    bool m_raw = false, m_waveStream = false;
    CWaveWriter m_waveOut;
    bool m_waveOutOpen = false;
    uint32_t m_streamTag = 0, m_streamBits = 0;
    uint64_t m_streamLeft = 0;
    int32_t m_rate = 0, m_channels = 0, m_sourceChannels = 0;
    int64_t m_totalFrames = 0, m_framesWritten = 0;
    // Source frames as values in [-1, 1), and the mixing of the source
    // channels into the delivered ones.
    std::vector<float> m_frames;
    std::vector<int16_t> m_shorts;
    std::vector<uint8_t> m_bytesIn;
    std::vector<float> m_mix;  // [out][source]
    std::vector<int16_t> m_pending;  // delivered values not yet taken, or written not yet a frame
    size_t m_pendingPos = 0;
    bool m_eof = false, m_writeFailed = false, m_writing = false, m_readFailed = false;
    std::string m_description, m_error;
};

}  // namespace qel::cli
