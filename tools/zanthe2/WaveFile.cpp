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

uint16_t CWaveFile::EffectiveTag(const Record& r) {
    const uint16_t tag = Field16(r, 0);
    // The sub-format GUID's first two bytes are the tag it stands for.
    return tag == 0xFFFE && Field16(r, 16) >= 22 ? Field16(r, 24) : tag;
}

CWaveFile::Record CWaveFile::PcmRecord(int32_t rate, int32_t channels) {
    Record r{};
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 1, 2);
    put(2, static_cast<uint32_t>(channels), 2);
    put(4, static_cast<uint32_t>(rate), 4);
    put(8, static_cast<uint32_t>(rate * channels * 2), 4);
    put(12, static_cast<uint32_t>(channels * 2), 2);
    put(14, 16, 2);
    return r;
}

bool CWaveWriter::Begin(CByteFile& out, CWaveFile::Record record) {
    m_seekable = out.CanSeek();
    const uint16_t tag = CWaveFile::Field16(record, 0);
    const uint32_t rate = CWaveFile::Field32(record, 4);
    const uint16_t align = CWaveFile::Field16(record, 12);
    // A record without its average byte rate gets the one its blocks give
    // (readers size their buffers and durations by it).
    if (CWaveFile::Field32(record, 8) == 0 && align > 0) {
        uint32_t perBlock = 0;
        if (CWaveFile::Field16(record, 16) >= 2) perBlock = CWaveFile::Field16(record, 18);
        if (perBlock > 0) {
            const uint64_t avg = (uint64_t{rate} * align + perBlock / 2) / perBlock;
            for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<uint8_t>(avg >> (8 * i));
        }
    }
    std::vector<uint8_t> h = CWaveFile::Build(record, {}, 0);
    // Build wrote sizes for an empty file; a pipe gets the streaming marks
    // and no fact chunk.
    const uint32_t unknown = 0xFFFFFFFF;
    const size_t fmtEnd = 20 + (h[16] | h[17] << 8) + ((h[16] & 1) ? 1 : 0);
    if (tag != 1) m_factAt = static_cast<int64_t>(fmtEnd) + 8;
    if (!m_seekable) {
        if (m_factAt >= 0) h.erase(h.begin() + static_cast<std::ptrdiff_t>(fmtEnd), h.begin() + static_cast<std::ptrdiff_t>(fmtEnd) + 12);
        m_factAt = -1;
        std::memcpy(h.data() + 4, &unknown, 4);
        std::memcpy(h.data() + h.size() - 4, &unknown, 4);
    }
    m_dataAt = static_cast<int64_t>(h.size());
    return out.Write(h.data(), h.size());
}

bool CWaveWriter::Data(CByteFile& out, const uint8_t* bytes, size_t n) {
    m_dataBytes += n;
    return out.Write(bytes, n);
}

bool CWaveWriter::Finish(CByteFile& out, uint32_t frames) {
    bool ok = true;
    // The pad byte of an odd data chunk; on a pipe, where readers take the
    // data to the end of the stream, it would read as data.
    if (m_seekable && m_dataBytes % 2) {
        const uint8_t pad = 0;
        ok = out.Write(&pad, 1);
    }
    if (!m_seekable) return ok;
    // Sizes past 4 GiB cannot be told; they keep the streaming mark.
    const uint64_t riff = static_cast<uint64_t>(m_dataAt) - 8 + m_dataBytes + (m_dataBytes % 2);
    auto patch = [&](int64_t at, uint64_t v) {
        uint8_t b[4];
        const uint32_t v32 = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v32 >> (8 * i));
        ok = out.WriteAt(at, b, 4) && ok;
    };
    patch(4, riff);
    patch(m_dataAt - 4, m_dataBytes);
    if (m_factAt >= 0) patch(m_factAt, frames);
    return ok;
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
