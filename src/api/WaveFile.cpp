#include "qelzanthe2/WaveFile.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// Chunks in front of the data are read whole; beyond this a file is taken
// as damage rather than asked for more and more bytes.
constexpr int64_t kMaxHeaderBytes = int64_t{64} << 20;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Put32(std::vector<uint8_t>& w, uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& w, const char* tag) { w.insert(w.end(), tag, tag + 4); }

uint32_t Clamp32(int64_t v) { return v < 0 || v > int64_t{kUnknownSize} ? kUnknownSize : static_cast<uint32_t>(v); }

}  // namespace

WaveRead ReadWaveHeader(std::span<const uint8_t> bytes, WaveInfo& info, int64_t& needed, std::string& why) {
    info = WaveInfo{};
    needed = 0;
    const int64_t n = static_cast<int64_t>(bytes.size());
    const uint8_t* p = bytes.data();
    auto more = [&](int64_t want) {
        if (want > kMaxHeaderBytes) {
            why = "the chunks before the data take more than " + std::to_string(kMaxHeaderBytes >> 20) + " MiB";
            return WaveRead::kRefused;
        }
        needed = want;
        return WaveRead::kNeedMore;
    };
    // What the bytes so far hold of "RIFF" ... "WAVE" decides whether this is
    // a WAVE file at all.
    why = "not a WAVE file";
    if (std::memcmp(p, "RIFF", static_cast<size_t>(std::min<int64_t>(n, 4))) != 0 ||
        (n > 8 && std::memcmp(p + 8, "WAVE", static_cast<size_t>(std::min<int64_t>(n - 8, 4))) != 0))
        return WaveRead::kNotWave;
    if (n < 12) return more(12);
    bool haveFormat = false;
    int64_t at = 12;
    for (;;) {
        // What is missing, should the input end here.
        if (at + 8 > n) {
            why = at > n ? "a chunk is cut short" : haveFormat ? "no data chunk" : "no format chunk";
            return more(at + 8);
        }
        const uint32_t size = Get32(p + at + 4);
        const uint8_t* id = p + at;
        if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) {
                why = "the data chunk comes before the format chunk";
                return WaveRead::kRefused;
            }
            info.dataOffset = at + 8;
            // Streaming writers leave the size 0 or all ones: the data runs
            // to the end of the stream.
            info.dataBytes = size == 0 || size == kUnknownSize ? -1 : int64_t{size};
            return WaveRead::kRead;
        }
        const int64_t body = at + 8, next = body + size + (size % 2);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size < 16 || size > WaveInfo::kRecordBytes) {
                why = "a format chunk of " + std::to_string(size) + " bytes (16 to 180 can be used)";
                return WaveRead::kRefused;
            }
            if (body + size > n) {
                why = "the format chunk is cut short";
                return more(body + size);
            }
            std::memcpy(info.record.data(), p + body, size);
            // A 16-byte PCM record has no extra size; a longer one keeps what it says.
            if (size == 16) info.record[16] = info.record[17] = 0;
            info.recordBytes = size;
            const uint8_t* r = info.record.data();
            const uint16_t tag = Get16(r);
            info.extensible = tag == kTagExtensible;
            // The sub-format GUID's first two bytes are the tag it stands for.
            info.tag = info.extensible && Get16(r + 16) >= 22 ? Get16(r + 24) : tag;
            if (info.extensible && Get16(r + 16) >= 22) info.channelMask = Get32(r + 20);
            info.isFloat = info.tag == kTagFloat;
            info.channels = Get16(r + 2);
            info.rate = static_cast<int32_t>(std::min<uint32_t>(Get32(r + 4), INT32_MAX));
            info.blockAlign = Get16(r + 12);
            info.bits = Get16(r + 14);
            haveFormat = true;
        } else if (std::memcmp(id, "fact", 4) == 0 && size >= 4) {
            if (body + 4 > n) {
                why = "a chunk is cut short";
                return more(body + 4);
            }
            info.factFrames = Get32(p + body);
        }
        at = next;
    }
}

std::vector<uint8_t> WaveHeader(std::span<const uint8_t> record, int64_t dataBytes, int64_t factFrames) {
    std::array<uint8_t, WaveInfo::kRecordBytes> r{};
    std::memcpy(r.data(), record.data(), std::min(record.size(), r.size()));
    const uint16_t tag = Get16(r.data());
    const uint16_t extra = record.size() >= 18 ? Get16(r.data() + 16) : 0;
    // A record without its average byte rate gets the one its blocks give
    // (readers size their buffers and durations by it).
    const uint32_t rate = Get32(r.data() + 4);
    const uint16_t align = Get16(r.data() + 12);
    if (Get32(r.data() + 8) == 0 && align > 0 && extra >= 2) {
        const uint32_t perBlock = Get16(r.data() + 18);
        if (perBlock > 0) {
            const uint64_t avg = (uint64_t{rate} * align + perBlock / 2) / perBlock;
            for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(avg >> (8 * i));
        }
    }
    // A PCM record is written without its extra size, as readers expect.
    const uint32_t fmtBytes = tag == kTagPcm ? 16 : 18u + std::min<uint32_t>(extra, WaveInfo::kRecordBytes - 18);
    std::vector<uint8_t> w;
    PutTag(w, "RIFF");
    Put32(w, 0);
    PutTag(w, "WAVE");
    PutTag(w, "fmt ");
    Put32(w, fmtBytes);
    w.insert(w.end(), r.begin(), r.begin() + fmtBytes);
    if (fmtBytes % 2) w.push_back(0);
    if (factFrames >= 0) {
        PutTag(w, "fact");
        Put32(w, 4);
        Put32(w, Clamp32(factFrames));
    }
    PutTag(w, "data");
    Put32(w, dataBytes < 0 ? kUnknownSize : Clamp32(dataBytes));
    // Sizes past 4 GiB cannot be told; they keep the streaming mark.
    const int64_t riff = dataBytes < 0 ? -1 : static_cast<int64_t>(w.size()) - 8 + dataBytes + dataBytes % 2;
    const uint32_t riff32 = Clamp32(riff);
    for (int i = 0; i < 4; ++i) w[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff32 >> (8 * i));
    return w;
}

std::array<uint8_t, WaveInfo::kRecordBytes> PcmWaveRecord(int32_t rate, int32_t channels) {
    std::array<uint8_t, WaveInfo::kRecordBytes> r{};
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, kTagPcm, 2);
    put(2, static_cast<uint32_t>(channels), 2);
    put(4, static_cast<uint32_t>(rate), 4);
    put(8, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2, 4);
    put(12, static_cast<uint32_t>(channels) * 2, 2);
    put(14, 16, 2);
    return r;
}

}  // namespace qel
