#include "WaveFile.h"

#include <cstring>

namespace qel::cli {

namespace {

void Put32(std::vector<uint8_t>& w, uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& w, const char* tag) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(tag[i]));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ReadExactly(CByteFile& in, uint8_t* p, size_t n) {
    return in.Read(p, n) == n;
}

bool Skip(CByteFile& in, uint64_t n) {
    uint8_t scratch[4096];
    while (n > 0) {
        const size_t part = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        if (!ReadExactly(in, scratch, part)) return false;
        n -= part;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> CWaveFile::Build(const Record& record, const std::vector<uint8_t>& data,
                                      uint32_t frames) {
    const uint16_t tag = static_cast<uint16_t>(record[0] | record[1] << 8);
    const uint16_t extra = static_cast<uint16_t>(record[16] | record[17] << 8);
    // A PCM record is written without its extra size, as readers expect.
    const uint32_t fmtBytes = tag == 1 ? 16 : 18u + (extra > 162 ? 162 : extra);
    std::vector<uint8_t> w;
    PutTag(w, "RIFF");
    Put32(w, 0);
    PutTag(w, "WAVE");
    PutTag(w, "fmt ");
    Put32(w, fmtBytes);
    w.insert(w.end(), record.begin(), record.begin() + fmtBytes);
    if (fmtBytes % 2) w.push_back(0);
    if (tag != 1) {
        // Compressed data does not tell its length in samples.
        PutTag(w, "fact");
        Put32(w, 4);
        Put32(w, frames);
    }
    PutTag(w, "data");
    Put32(w, static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    if (data.size() % 2) w.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
    std::memcpy(w.data() + 4, &riff, 4);
    return w;
}

bool CWaveFile::ReadHeader(CByteFile& in, Record& record, uint32_t& dataBytes, std::string& error) {
    record.fill(0);
    uint8_t head[12];
    if (!ReadExactly(in, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "not a WAVE file";
        return false;
    }
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (!ReadExactly(in, chunk, sizeof chunk)) {
            error = haveFormat ? "no data chunk" : "no format chunk";
            return false;
        }
        const uint32_t size = Get32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = "the data chunk comes before the format chunk";
                return false;
            }
            dataBytes = size;
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > kRecordBytes) {
                error = "a format chunk of " + std::to_string(size) + " bytes (16 to 180 can be used)";
                return false;
            }
            if (!ReadExactly(in, record.data(), size) || !Skip(in, size % 2)) {
                error = "the format chunk is cut short";
                return false;
            }
            // A 16-byte PCM record has no extra size; a longer one keeps what it says.
            if (size == 16) record[16] = record[17] = 0;
            haveFormat = true;
            continue;
        }
        if (!Skip(in, uint64_t{size} + size % 2)) {
            error = "a chunk is cut short";
            return false;
        }
    }
}

}  // namespace qel::cli
