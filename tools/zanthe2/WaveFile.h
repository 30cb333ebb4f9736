// WAVE files over the program's byte files: the framing itself (chunks
// read, headers built) is the library's (qelzanthe2/WaveFile.h); this side
// reads and writes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteFile.h"
#include "qelzanthe2/WaveFile.h"

namespace qel::cli {

class CWaveFile {
  public:
    static constexpr size_t kRecordBytes = 180;
    using Record = std::array<uint8_t, kRecordBytes>;

    // The whole file: header chunks, then the data (padded to an even length).
    static std::vector<uint8_t> Build(const Record& record, const std::vector<uint8_t>& data,
                                      uint32_t frames);
    // A record's fields, little-endian at their offsets.
    static uint16_t Field16(const Record& r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
    static uint32_t Field32(const Record& r, size_t at) {
        return uint32_t{r[at]} | uint32_t{r[at + 1]} << 8 | uint32_t{r[at + 2]} << 16 | uint32_t{r[at + 3]} << 24;
    }
    // The format tag, with WAVE_FORMAT_EXTENSIBLE resolved to its sub-format.
    static uint16_t EffectiveTag(const Record& r);
    // A 16-bit PCM record.
    static Record PcmRecord(int32_t rate, int32_t channels);
    // Reads the chunks up to the data chunk: the format record (zero-filled
    // past its extra bytes) and the data chunk's length. False with `error`
    // set when the file is no WAVE file or its record does not fit 180 bytes.
    static bool ReadHeader(CByteFile& in, Record& record, uint32_t& dataBytes, std::string& error);
    // The same, with all the library read: the fact chunk's frames among it.
    static bool ReadHeader(CByteFile& in, WaveInfo& info, std::string& error);
};

// A WAVE file written as the data comes. Where the output can seek, the
// sizes are patched at the end; where it cannot (a pipe), they stay
// 0xFFFFFFFF and the fact chunk is left out, as streaming writers do, and
// readers take the data to the end of the stream.
class CWaveWriter {
  public:
    bool Begin(CByteFile& out, CWaveFile::Record record);
    bool Data(CByteFile& out, const uint8_t* bytes, size_t n);
    // frames: samples per channel the data holds (for the fact chunk).
    bool Finish(CByteFile& out, uint32_t frames);

  private:
    CWaveFile::Record m_record{};
    bool m_fact = false;
    uint64_t m_dataBytes = 0;
    bool m_seekable = false;
};

}  // namespace qel::cli
