// The library's WAVE framing: what it reads from a file's first bytes, and
// the headers it writes, streamed or patched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qelzanthe2/WaveFile.h"

namespace qel {
namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

// A WAVE file of a record, an odd chunk before the data, and `body`.
std::vector<uint8_t> File(const std::vector<uint8_t>& record, uint32_t dataSize, int64_t fact,
                          const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f;
    Tag(f, "RIFF");
    Put32(f, 0);
    Tag(f, "WAVE");
    Tag(f, "fmt ");
    Put32(f, static_cast<uint32_t>(record.size()));
    f.insert(f.end(), record.begin(), record.end());
    if (fact >= 0) {
        Tag(f, "fact");
        Put32(f, 4);
        Put32(f, static_cast<uint32_t>(fact));
    }
    Tag(f, "LIST");
    Put32(f, 3);
    f.insert(f.end(), {'a', 'b', 'c', 0});
    Tag(f, "data");
    Put32(f, dataSize);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<uint8_t> Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align,
                            const std::vector<uint8_t>& extra = {}, bool withSize = true) {
    std::vector<uint8_t> r;
    Put16(r, tag);
    Put16(r, channels);
    Put32(r, rate);
    Put32(r, rate * align);
    Put16(r, align);
    Put16(r, bits);
    if (withSize) {
        Put16(r, static_cast<uint32_t>(extra.size()));
        r.insert(r.end(), extra.begin(), extra.end());
    }
    return r;
}

TEST(WaveFile, ReadsRecordsSizesAndFactFromWhatItIsGiven) {
    // EXTENSIBLE float, from a pipe (size all ones): the sub-format's tag.
    std::vector<uint8_t> ext;
    Put16(ext, 32);       // valid bits
    Put32(ext, 3);        // channel mask
    Put16(ext, 0x0003);   // sub-format GUID, first two bytes
    ext.insert(ext.end(), {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        uint16_t tag;
        bool isFloat, extensible;
        int64_t dataBytes, fact;
    } rows[] = {
        {"pcm 16-byte chunk", File(Record(1, 2, 44100, 16, 4, {}, false), 8, -1, std::vector<uint8_t>(8)), 1,
         false, false, 8, -1},
        {"u-law with fact", File(Record(7, 1, 8000, 8, 1), 5, 5, std::vector<uint8_t>(5)), 7, false, false, 5, 5},
        {"extensible float, piped", File(Record(0xFFFE, 2, 48000, 32, 8, ext), 0xFFFFFFFF, -1, {}), 3, true, true,
         -1, -1},
        {"size 0 from a pipe", File(Record(6, 1, 8000, 8, 1), 0, 10, {}), 6, false, false, -1, 10},
    };
    for (const auto& r : rows) {
        WaveInfo info;
        int64_t needed = 0;
        std::string why;
        // Given byte by byte, it asks for what it lacks and never less.
        size_t have = 0;
        WaveRead got = WaveRead::kNeedMore;
        while (got == WaveRead::kNeedMore) {
            got = ReadWaveHeader(std::span<const uint8_t>(r.file.data(), have), info, needed, why);
            if (got == WaveRead::kNeedMore) {
                ASSERT_GT(needed, static_cast<int64_t>(have)) << r.what;
                ASSERT_LE(needed, static_cast<int64_t>(r.file.size())) << r.what << ": " << why;
                have = static_cast<size_t>(needed);
            }
        }
        ASSERT_EQ(got, WaveRead::kRead) << r.what << ": " << why;
        EXPECT_EQ(info.tag, r.tag) << r.what;
        EXPECT_EQ(info.isFloat, r.isFloat) << r.what;
        EXPECT_EQ(info.extensible, r.extensible) << r.what;
        EXPECT_EQ(info.dataBytes, r.dataBytes) << r.what;
        EXPECT_EQ(info.factFrames, r.fact) << r.what;
        EXPECT_EQ(info.dataOffset, static_cast<int64_t>(have)) << r.what;
        if (r.extensible) EXPECT_EQ(info.channelMask, 3u);
    }
}

TEST(WaveFile, RefusesWhatIsNoWaveFileAndSaysWhatIsMissing) {
    WaveInfo info;
    int64_t needed = 0;
    std::string why;
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    EXPECT_EQ(ReadWaveHeader(text, info, needed, why), WaveRead::kNotWave);
    EXPECT_EQ(why, "not a WAVE file");
    // As far as they go: "RIF" may become a WAVE file, "RIX" cannot.
    const uint8_t rif[] = {'R', 'I', 'F'}, rix[] = {'R', 'I', 'X'};
    EXPECT_EQ(ReadWaveHeader(rif, info, needed, why), WaveRead::kNeedMore);
    EXPECT_EQ(ReadWaveHeader(rix, info, needed, why), WaveRead::kNotWave);
    std::vector<uint8_t> big = Record(1, 1, 8000, 16, 2);
    big.resize(200);
    EXPECT_EQ(ReadWaveHeader(File(big, 0, -1, {}), info, needed, why), WaveRead::kRefused);
    EXPECT_EQ(why, "a format chunk of 200 bytes (16 to 180 can be used)");
    const std::vector<uint8_t> whole = File(Record(7, 1, 8000, 8, 1), 4, -1, {1, 2, 3, 4});
    EXPECT_EQ(ReadWaveHeader(std::span<const uint8_t>(whole.data(), 30), info, needed, why), WaveRead::kNeedMore);
    EXPECT_EQ(why, "the format chunk is cut short");
}

TEST(WaveFile, HeadersKeepTheirLengthSoTheyCanBePatched) {
    std::vector<uint8_t> gsm = Record(0x31, 1, 8000, 0, 65, {0x40, 0x01});
    // No average byte rate: the one the blocks give (8000 * 65 / 320).
    std::memset(gsm.data() + 8, 0, 4);
    const std::vector<uint8_t> streamed = WaveHeader(gsm, -1, -1);
    const std::vector<uint8_t> start = WaveHeader(gsm, 0, 0);
    const std::vector<uint8_t> patched = WaveHeader(gsm, 651, 3200);
    EXPECT_EQ(start.size(), patched.size());
    EXPECT_EQ(streamed.size() + 12, patched.size());  // the fact chunk
    std::vector<uint8_t> file = patched;
    file.resize(file.size() + 651 + 1);  // the data and its pad byte
    WaveInfo info;
    int64_t needed = 0;
    std::string why;
    ASSERT_EQ(ReadWaveHeader(file, info, needed, why), WaveRead::kRead) << why;
    EXPECT_EQ(info.tag, 0x31);
    EXPECT_EQ(info.dataBytes, 651);
    EXPECT_EQ(info.factFrames, 3200);
    EXPECT_EQ(info.dataOffset, static_cast<int64_t>(patched.size()));
    uint32_t avg = 0, riff = 0;
    std::memcpy(&avg, info.record.data() + 8, 4);
    std::memcpy(&riff, file.data() + 4, 4);
    EXPECT_EQ(avg, 1625u);
    EXPECT_EQ(riff, file.size() - 8);
    // A stream of unknown length says so in both sizes; PCM gets the 16-byte chunk.
    ASSERT_EQ(ReadWaveHeader(streamed, info, needed, why), WaveRead::kRead);
    EXPECT_EQ(info.dataBytes, -1);
    const auto pcm = PcmWaveRecord(22050, 2);
    const std::vector<uint8_t> p = WaveHeader(pcm, 100, -1);
    EXPECT_EQ(p.size(), 44u);
    ASSERT_EQ(ReadWaveHeader(p, info, needed, why), WaveRead::kRead);
    EXPECT_EQ(info.recordBytes, 16u);
    EXPECT_EQ(info.blockAlign, 4);
    EXPECT_EQ(info.rate, 22050);
}

}  // namespace
}  // namespace qel
