// WAVE framing: reading the chunks of a WAVE file up to its data, and the
// header of one to write, for the WAV formats' coded streams and for PCM.
// Pure functions over bytes, so that any host (a file, a pipe, a socket)
// does its own reading and writing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel {

struct WaveInfo {
    static constexpr size_t kRecordBytes = 180;
    // The format chunk: WAVEFORMATEX and its extra bytes, zero-filled past
    // what the chunk holds (a 16-byte PCM chunk gets an extra size of 0).
    std::array<uint8_t, kRecordBytes> record{};
    uint32_t recordBytes = 0;  // the chunk's length as stored
    uint16_t tag = 0;          // WAVE_FORMAT_EXTENSIBLE resolved to its sub-format
    bool extensible = false;
    bool isFloat = false;
    int32_t rate = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t channelMask = 0;   // EXTENSIBLE only
    int64_t dataOffset = 0;     // where the data chunk's bytes start
    int64_t dataBytes = -1;     // -1: the file says 0 or 0xFFFFFFFF (a pipe): to the end
    int64_t factFrames = -1;    // the fact chunk's sample frames; -1 without one
};

// kNotWave: the bytes are no WAVE file (no RIFF/WAVE at the start); kRefused:
// a WAVE file whose chunks cannot be used.
enum class WaveRead { kRead, kNeedMore, kRefused, kNotWave };

// Reads the chunks up to the data chunk from the file's first bytes. kNeedMore
// with `needed` (the bytes in all to try again with) and `why` what is missing
// should the input end there ("the format chunk is cut short"); kNotWave or
// kRefused with `why` ("not a WAVE file", "a format chunk of 200 bytes (16 to 180 can be
// used)").
WaveRead ReadWaveHeader(std::span<const uint8_t> bytes, WaveInfo& info, int64_t& needed, std::string& why);

// The header of a WAVE file for this format chunk (the 18-byte record and its
// extra bytes; a PCM record is written as the 16 bytes readers expect):
// RIFF, fmt, a fact chunk when factFrames >= 0, the data chunk's header for
// dataBytes of data (-1: not known, written as 0xFFFFFFFF, as streaming
// writers do). Its length depends on the record and on factFrames >= 0 only,
// so a file written with a guessed length is patched by writing the header
// again over its start. Data of odd length takes one zero byte after it.
// A record without its average byte rate gets the one its blocks give.
std::vector<uint8_t> WaveHeader(std::span<const uint8_t> record, int64_t dataBytes, int64_t factFrames);

// The record of 16-bit PCM at a rate and channel count.
std::array<uint8_t, WaveInfo::kRecordBytes> PcmWaveRecord(int32_t rate, int32_t channels);

}  // namespace qel
