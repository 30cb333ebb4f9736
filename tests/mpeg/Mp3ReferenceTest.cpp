// Streams made by the lame program, decoded through the engine and checked
// against libmpg123's own gapless decoding: the encoder's tag frame trims
// delay and padding, and concatenated files of different formats each play
// at their own speed.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "Mp3DecodeCheck.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

using test::CToolDir;

using test::ReferenceDecode;
using test::Segment;

std::vector<int16_t> EngineDecode(const std::vector<uint8_t>& s, int32_t rate, int32_t channels, size_t block) {
    return test::EngineDecode(MP3, s, rate, channels, block);
}

// lame on raw 16-bit little-endian input; `options` picks mode and rate.
std::vector<uint8_t> LameFile(const CToolDir& dir, const std::string& name, const std::vector<int16_t>& pcm,
                              int32_t rate, int32_t channels, const std::string& options = "") {
    dir.Write(name + ".raw", pcm);
    const std::string khz = std::to_string(rate / 1000.0);
    const std::string cmd = "lame --quiet -r --bitwidth 16 --signed --little-endian -s " + khz + " -m " +
                            (channels == 1 ? "m" : "j") + " " + options + " " + name + ".raw " + name + ".mp3";
    EXPECT_TRUE(dir.Run(cmd)) << cmd;
    return dir.Read(name + ".mp3");
}

// lame writes no tag frame where a frame of the stream's constant bit rate
// is too small to hold it (32 kbit/s mono at 22050 Hz), and it lowers the
// rate of a stereo stream at 64 kbit/s: the rows give the bit rate.
struct GaplessRow {
    int32_t rate, channels, frames;
    const char* bitrate;
};

// By its fields: the default printer shows the bytes, padding included.
void PrintTo(const GaplessRow& r, std::ostream* os) {
    *os << r.rate << " Hz, " << r.channels << " channel(s), " << r.frames << " frames, -b " << r.bitrate;
}

class LameGapless : public ::testing::TestWithParam<GaplessRow> {};

// The decoder used to turn the library's gapless mode off: a lame file came
// out 1105 samples late and longer than its source.
TEST_P(LameGapless, TaggedFileDecodesToTheSourceLength) {
    const GaplessRow& row = GetParam();
    CToolDir dir;
    const std::vector<int16_t> source =
        test::Tones(row.rate, row.channels == 1 ? std::vector<double>{500} : std::vector<double>{500, 700},
                    row.frames);
    const std::vector<uint8_t> mp3 = LameFile(dir, "tagged", source, row.rate, row.channels, row.bitrate);
    ASSERT_FALSE(mp3.empty());
    const std::vector<Segment> ref = ReferenceDecode(mp3);
    ASSERT_EQ(ref.size(), 1u);
    ASSERT_EQ(ref[0].pcm.size(), source.size()) << "the reference is not gapless";
    for (const size_t block : {size_t{417}, size_t{4096}, mp3.size()})
        EXPECT_EQ(EngineDecode(mp3, row.rate, row.channels, block), ref[0].pcm) << "block " << block;

    // Without the tag frame every frame comes out whole, as before.
    const std::vector<uint8_t> untagged = LameFile(dir, "untagged", source, row.rate, row.channels, std::string(row.bitrate) + " -t");
    const size_t perFrame = (row.rate >= 32000 ? 1152u : 576u) * static_cast<size_t>(row.channels);
    const std::vector<int16_t> whole = EngineDecode(untagged, row.rate, row.channels, 4096);
    EXPECT_GT(whole.size(), source.size());
    EXPECT_EQ(whole.size() % perFrame, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LameGapless,
                         ::testing::Values(GaplessRow{44100, 2, 44100, "-b 128"}, GaplessRow{22050, 1, 30000, "-b 64"},
                                           GaplessRow{8000, 1, 8001, "-b 64"}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// The decoder learned the format at the first frame only: the second file
// of `cat a.mp3 b.mp3` played at the first file's rate and channel count.
TEST(LameChain, ConcatenatedFilesEachPlayAtTheirOwnSpeed) {
    CToolDir dir;
    std::vector<uint8_t> chain = LameFile(dir, "a", test::Tones(44100, {440, 660}, 44100), 44100, 2);
    const std::vector<uint8_t> b = LameFile(dir, "b", test::Tones(22050, {300}, 22050), 22050, 1, "-b 64");
    chain.insert(chain.end(), b.begin(), b.end());
    const std::vector<Segment> ref = ReferenceDecode(chain);
    ASSERT_EQ(ref.size(), 2u);
    ASSERT_EQ(ref[1].rate, 22050);
    const int64_t first = static_cast<int64_t>(ref[0].pcm.size() / 2);
    const int64_t second = static_cast<int64_t>(ref[1].pcm.size());  // mono at half the rate

    for (const size_t block : {size_t{1000}, chain.size()}) {
        const std::vector<int16_t> pcm = EngineDecode(chain, 44100, 2, block);
        const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
        // The first part as the library decodes it on its own; the second
        // trimmed by its own tag frame (which the library decodes as
        // silence, with its delay and padding) and doubled to the host's
        // rate: the sources' lengths.
        EXPECT_EQ(first, 44100);
        EXPECT_GT(second, 22050);
        EXPECT_EQ(frames, 44100 + 2 * 22050) << block;
        // 440 Hz left and 660 Hz right in the first part; 300 Hz in both
        // channels of the second, not 150 or 600 Hz.
        const auto level = [&](int32_t channel, int64_t from, double hz) {
            return test::ToneLevel(pcm, 2, channel, from, 8820, hz, 44100);
        };
        EXPECT_GT(level(0, 8820, 440), 4000);
        EXPECT_GT(level(1, 8820, 660), 4000);
        const int64_t later = first + 8820;
        for (int32_t c = 0; c < 2; ++c) {
            EXPECT_GT(level(c, later, 300), 4000) << "channel " << c;
            EXPECT_LT(level(c, later, 150), 300) << "channel " << c;
            EXPECT_LT(level(c, later, 600), 300) << "channel " << c;
        }
    }
}

struct Part {
    int32_t rate, channels, frames;
    double hz;
};

// Files joined one after another (`cat a.mp3 b.mp3 c.mp3`, a joined
// podcast) used to keep every later file's tag frame as 1152 samples of
// silence and its encoder delay and padding: a second file started 3362
// samples late.
TEST(LameChain, JoinedTaggedFilesDecodeGaplessEachAsOnItsOwn) {
    CToolDir dir;
    // Lengths that fill no whole frame, so that every file has padding.
    const Part a{44100, 2, 30001, 440}, b{44100, 2, 20000, 550}, c{22050, 1, 15013, 300}, d{11025, 1, 7001, 700};
    const std::vector<std::vector<Part>> chains = {{a, b}, {a, b, a}, {a, c}, {c, a, d}};
    for (const std::vector<Part>& chain : chains) {
        std::vector<uint8_t> joined;
        std::vector<std::vector<int16_t>> alone;
        int64_t total = 0;
        std::string name;
        for (size_t i = 0; i < chain.size(); ++i) {
            const Part& p = chain[i];
            const std::vector<double> hz(static_cast<size_t>(p.channels), p.hz);
            const std::string file = "part" + std::to_string(i);
            const std::vector<uint8_t> mp3 =
                LameFile(dir, file, test::Tones(p.rate, hz, p.frames), p.rate, p.channels, p.rate < 32000 ? "-b 64" : "");
            ASSERT_FALSE(mp3.empty());
            joined.insert(joined.end(), mp3.begin(), mp3.end());
            // Each file on its own, at the host's format: its frames at the
            // host's rate.
            alone.push_back(EngineDecode(mp3, 44100, 2, 4096));
            ASSERT_EQ(alone.back().size(), 2u * static_cast<size_t>(p.frames) * 44100 / static_cast<size_t>(p.rate));
            total += static_cast<int64_t>(alone.back().size());
            name += (i ? " + " : "") + std::to_string(p.rate) + "/" + std::to_string(p.channels);
        }
        SCOPED_TRACE(name);
        for (const size_t block : {size_t{333}, size_t{4096}, joined.size()}) {
            const std::vector<int16_t> pcm = EngineDecode(joined, 44100, 2, block);
            ASSERT_EQ(static_cast<int64_t>(pcm.size()), total) << "block " << block;
            size_t at = 0;
            for (size_t i = 0; i < alone.size(); ++i) {
                const std::vector<int16_t> part(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                pcm.begin() + static_cast<std::ptrdiff_t>(at + alone[i].size()));
                EXPECT_EQ(part, alone[i]) << "part " << i << ", block " << block;
                at += alone[i].size();
            }
        }
    }
}

}  // namespace
}  // namespace qel
