#include "WaveFile.h"

#include <cstring>

namespace qel::cli {

namespace {

constexpr uint16_t kTagPcm = 1;

}  // namespace

std::vector<uint8_t> CWaveFile::Build(const Record& record, const std::vector<uint8_t>& data, uint32_t frames) {
    // Compressed data does not tell its length in samples: a fact chunk does.
    std::vector<uint8_t> w = WaveHeader(record, static_cast<int64_t>(data.size()),
                                        Field16(record, 0) == kTagPcm ? -1 : int64_t{frames});
    w.insert(w.end(), data.begin(), data.end());
    if (data.size() % 2) w.push_back(0);
    return w;
}

uint16_t CWaveFile::EffectiveTag(const Record& r) {
    const uint16_t tag = Field16(r, 0);
    // The sub-format GUID's first two bytes are the tag it stands for.
    return tag == 0xFFFE && Field16(r, 16) >= 22 ? Field16(r, 24) : tag;
}

CWaveFile::Record CWaveFile::PcmRecord(int32_t rate, int32_t channels) { return PcmWaveRecord(rate, channels); }

bool CWaveFile::ReadHeader(CByteFile& in, WaveInfo& info, std::string& error) {
    // The chunks before the data are looked at until the library has them
    // all, then read past.
    int64_t want = 12;
    for (;;) {
        const std::vector<uint8_t>& head = in.Peek(static_cast<size_t>(want));
        int64_t needed = 0;
        const WaveRead r = ReadWaveHeader(head, info, needed, error);
        if (r == WaveRead::kRefused || r == WaveRead::kNotWave) return false;
        if (r == WaveRead::kRead) break;
        // The input ended before what the library needs: `error` says what.
        if (static_cast<int64_t>(head.size()) < want) return false;
        want = std::max(needed, want + 1);
    }
    std::vector<uint8_t> skip(static_cast<size_t>(info.dataOffset));
    return in.Read(skip.data(), skip.size()) == skip.size();
}

bool CWaveFile::ReadHeader(CByteFile& in, Record& record, uint32_t& dataBytes, std::string& error) {
    WaveInfo info;
    if (!ReadHeader(in, info, error)) return false;
    record = info.record;
    dataBytes = info.dataBytes < 0 ? 0xFFFFFFFF : static_cast<uint32_t>(info.dataBytes);
    return true;
}

bool CWaveWriter::Begin(CByteFile& out, CWaveFile::Record record) {
    m_seekable = out.CanSeek();
    m_record = record;
    // Where the sizes cannot be patched (a pipe) they stay unknown and the
    // fact chunk is left out, as streaming writers do; readers take the data
    // to the end of the stream.
    m_fact = m_seekable && CWaveFile::Field16(record, 0) != kTagPcm;
    const std::vector<uint8_t> h = WaveHeader(record, m_seekable ? 0 : -1, m_fact ? 0 : -1);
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
    if (!m_seekable) return ok;
    if (m_dataBytes % 2) {
        const uint8_t pad = 0;
        ok = out.Write(&pad, 1);
    }
    const std::vector<uint8_t> h =
        WaveHeader(m_record, static_cast<int64_t>(m_dataBytes), m_fact ? int64_t{frames} : -1);
    return out.WriteAt(0, h.data(), h.size()) && ok;
}

}  // namespace qel::cli
