// The WAVE container of the compressed side for the WAV formats: a format
// chunk holding the format's record, a fact chunk for the compressed ones,
// and the coded bytes as the data chunk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteFile.h"

namespace qel::cli {

class CWaveFile {
  public:
    static constexpr size_t kRecordBytes = 180;
    using Record = std::array<uint8_t, kRecordBytes>;

    // The whole file: header chunks, then the data (padded to an even length).
    static std::vector<uint8_t> Build(const Record& record, const std::vector<uint8_t>& data,
                                      uint32_t frames);
    // Reads the chunks up to the data chunk: the format record (zero-filled
    // past its extra bytes) and the data chunk's length. False with `error`
    // set when the file is no WAVE file or its record does not fit 180 bytes.
    static bool ReadHeader(CByteFile& in, Record& record, uint32_t& dataBytes, std::string& error);
};

}  // namespace qel::cli
