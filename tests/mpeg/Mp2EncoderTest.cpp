#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Mp3DecodeCheck.h"
#include "MpegStreams.h"
#include "mpeg/Mp2Encoder.h"
#include "pipeline/Compress.h"
#include "pipeline/kinds/EncoderMp2.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

using test::FrameHeader;
using test::Frames;

struct HeaderRow {
    int32_t rate, mode, kbps;
    int32_t chunk;
    int version;                  // header version bits: 3 MPEG-1, 2 MPEG-2
    int shortLength, longLength;  // equal when the rate needs no padding
};

class Mp2Frames : public ::testing::TestWithParam<HeaderRow> {};

TEST_P(Mp2Frames, LengthsAndHeadersFromTheBytes) {
    const HeaderRow& row = GetParam();
    CMp2Encoder enc;
    ASSERT_EQ(enc.Open(row.rate, row.mode, row.kbps), 0);
    EXPECT_EQ(enc.ChunkSamples, row.chunk);
    const int32_t frames = 100;
    const std::vector<uint8_t> stream = test::Mp2Stream(row.rate, row.mode, row.kbps, frames);
    const std::vector<FrameHeader> headers = Frames(stream);
    ASSERT_EQ(headers.size(), static_cast<size_t>(frames)) << "not a stream of back-to-back frames";
    int padded = 0;
    for (const FrameHeader& h : headers) {
        EXPECT_EQ(h.version, row.version);
        EXPECT_EQ(h.layer, 2);
        EXPECT_FALSE(h.crc);
        EXPECT_EQ(h.kbps, row.kbps);
        EXPECT_EQ(h.rate, row.rate);
        EXPECT_EQ(h.mode, row.mode);
        EXPECT_FALSE(h.privateBit);
        EXPECT_FALSE(h.copyright);
        EXPECT_FALSE(h.original);
        EXPECT_EQ(h.emphasis, 0);
        EXPECT_EQ(h.length, h.padding ? row.longLength : row.shortLength);
        if (row.shortLength == row.longLength) {
            EXPECT_FALSE(h.padding);
        }
        padded += h.padding;
    }
    const double average = static_cast<double>(stream.size()) / frames;
    const double exact = 144.0 * row.kbps * 1000 / row.rate;
    EXPECT_NEAR(average, exact, 1.0 / frames + 1e-9);
    if (row.shortLength != row.longLength) {
        EXPECT_GT(padded, 0);
        EXPECT_LT(padded, frames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Mp2Frames,
    ::testing::Values(HeaderRow{32000, 3, 64, 1152, 3, 288, 288},   // mono, never padded
                      HeaderRow{44100, 0, 128, 2304, 3, 417, 418},  // 417.96 on average
                      HeaderRow{48000, 0, 128, 2304, 3, 384, 384},
                      HeaderRow{44100, 1, 128, 2304, 3, 417, 418},    // joint stereo
                      HeaderRow{44100, 2, 192, 2304, 3, 626, 627},    // dual channel
                      HeaderRow{22050, 0, 160, 2304, 2, 1044, 1045},  // MPEG-2, its highest rate
                      HeaderRow{24000, 3, 8, 1152, 2, 48, 48}, HeaderRow{16000, 0, 64, 2304, 2, 576, 576}));

TEST(Mp2Encoder, RefusesRatesAndBitRatesOutsideItsVersion) {
    struct Row {
        int32_t rate, mode, kbps;
        int32_t result;  // 0 open, 2 bad rate, -1 any other refusal
    };
    const Row rows[] = {
        {11025, 0, 64, 2},   {8000, 3, 32, 2},    {0, 0, 128, 2},      {96000, 0, 128, 2},
        {22050, 0, 192, -1}, {22050, 3, 0, -1},   {44100, 0, 0, -1},   {44100, 0, 8, -1},
        {44100, 0, 144, -1}, {48000, 3, 100, -1}, {24000, 0, 320, -1}, {44100, 0, -128, -1},
        {44100, 4, 128, -1},
    };
    for (const Row& r : rows) {
        CMp2Encoder enc;
        const int32_t result = enc.Open(r.rate, r.mode, r.kbps);
        if (r.result == -1) {
            EXPECT_NE(result, 0) << r.rate << " Hz " << r.kbps << " kbit/s";
        } else {
            EXPECT_EQ(result, r.result) << r.rate << " Hz " << r.kbps << " kbit/s";
        }
        EXPECT_EQ(enc.ChunkSamples, 0);
        std::vector<int16_t> pcm(2304);
        std::vector<uint8_t> out(4096);
        int32_t bytes = -1;
        EXPECT_NE(enc.Encode(2304, pcm.data(), out.data(), 4096, bytes), 0);
        EXPECT_EQ(bytes, 0);
    }
    // Every rate of each version's list opens (in a mode that allows it).
    for (int32_t kbps : {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}) {
        CMp2Encoder enc;
        EXPECT_EQ(enc.Open(22050, 0, kbps), 0) << kbps;
    }
    for (int32_t kbps : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}) {
        CMp2Encoder enc;
        EXPECT_EQ(enc.Open(48000, kbps <= 192 ? 3 : 0, kbps), 0) << kbps;
    }
}

TEST(Mp2Encoder, CloseEndsTheStreamAndOpenStartsAnother) {
    CMp2Encoder enc;
    ASSERT_EQ(enc.Open(48000, 0, 128), 0);
    enc.Close();
    EXPECT_EQ(enc.ChunkSamples, 0);
    std::vector<int16_t> pcm(2304);
    std::vector<uint8_t> out(4096);
    int32_t bytes = 0;
    EXPECT_NE(enc.Encode(2304, pcm.data(), out.data(), 4096, bytes), 0);
    ASSERT_EQ(enc.Open(32000, 3, 64), 0);
    EXPECT_EQ(enc.ChunkSamples, 1152);
    ASSERT_EQ(enc.Encode(1152, pcm.data(), out.data(), 4096, bytes), 0);
    EXPECT_EQ(bytes, 288);
    // A buffer shorter than a frame is refused rather than given a cut frame.
    EXPECT_NE(enc.Encode(1152, pcm.data(), out.data(), 287, bytes), 0);
    EXPECT_EQ(bytes, 0);
}

// Channel/mode number of the format selection -> mode in the frame header.
TEST(Mp2Pipeline, ChannelSettingSelectsModeAndChannels) {
    struct Row {
        int16_t setting;
        int mode;
        int32_t chunk;
        uint16_t converterChannels;
    };
    for (const Row& r : {Row{1, 3, 1152, 1}, Row{2, 0, 2304, 2}, Row{3, 1, 2304, 2}, Row{4, 2, 2304, 2},
                         Row{0, 3, 1152, 1}, Row{7, 3, 1152, 1}}) {
        FormatSelections cFormats;
        CCompress c(cFormats);
        cFormats.SetMp2(44100, 128, r.setting);
        ASSERT_TRUE(c.Init(kCodecMp2, 44100, r.converterChannels)) << r.setting;
        EXPECT_EQ(static_cast<const CEncoderMp2*>(c.StreamEncoder())->Encoder().ChunkSamples, r.chunk);
        EXPECT_EQ(int64_t{c.Converter().TargetFormat().nChannels}, r.converterChannels);
        const std::vector<int16_t> pcm = test::Tone(44100, r.converterChannels, 1152);
        CHeapBlock block;
        ASSERT_TRUE(block.Allocate(16));  // smaller than a frame: the sink makes room
        CBlockSink out(block);
        EXPECT_EQ(c.Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out), r.chunk);
        ASSERT_EQ(out.Size(), 417);
        FrameHeader h;
        ASSERT_TRUE(test::ParseHeader(out.Data(), h));
        EXPECT_EQ(h.mode, r.mode) << r.setting;
    }
    FormatSelections cFormats;
    CCompress c(cFormats);
    cFormats.SetMp2(11025, 64, 2);
    EXPECT_FALSE(c.Init(kCodecMp2, 11025, 2));
    cFormats.SetMp2(22050, 192, 2);
    EXPECT_FALSE(c.Init(kCodecMp2, 22050, 2));
}

TEST(Mp2Pipeline, EncodesWholeFramesAndCarriesTheRest) {
    FormatSelections cFormats;
    CCompress c(cFormats);
    cFormats.SetMp2(44100, 128, 2);
    ASSERT_TRUE(c.Init(kCodecMp2, 44100, 2));
    const std::vector<int16_t> pcm = test::Tone(44100, 2, 3000);  // 6000 values
    std::vector<uint8_t> coded;
    CVectorSink<uint8_t> out(coded);
    EXPECT_EQ(c.Encode(pcm.data(), 3000, out), 2304);
    EXPECT_EQ(out.Size(), 417);
    EXPECT_EQ(c.CarriedCount(), 696);
    // The next block starts with the 696 carried values: 3696 make one frame,
    // appended behind the first.
    EXPECT_EQ(c.Encode(pcm.data() + 3000, 3000, out), 2304);
    EXPECT_EQ(out.Size(), 417 + 418);
    EXPECT_EQ(c.CarriedCount(), 1392);

    FormatSelections dFormats;

    CCompress d(dFormats);
    dFormats.SetMp2(44100, 128, 2);
    ASSERT_TRUE(d.Init(kCodecMp2, 44100, 2));
    std::vector<uint8_t> second;
    CVectorSink<uint8_t> dOut(second);
    EXPECT_EQ(d.Encode(pcm.data(), 2303, dOut), 0);
    EXPECT_EQ(dOut.Size(), 0);
    // 1151 whole frames are carried; the odd value waits for its partner.
    EXPECT_EQ(d.CarriedCount(), 2302);
    EXPECT_EQ(d.Encode(pcm.data() + 2303, 1, dOut), 2304);
    EXPECT_EQ(dOut.Size(), 417);
}

// The end of the stream used to drop the carried values (up to 1151 per
// channel), and then still lost the encoder's delay (481 samples): a stream of
// 1152 samples whose last 32 were loud decoded to one frame with none of
// them. Every N from 1 to 2400 here: silence, then a burst in the last 32
// samples (or all of them), and the burst's energy must come back through an
// independent decoder.
TEST(Mp2Engine, TheEndOfTheStreamHoldsEverySampleSent) {
    const auto encode = [](int32_t rate, int32_t channels, int32_t kbps, const std::vector<int16_t>& pcm) {
        CZanthe2 e;
        e.SetFormatArray(rate, channels);
        e.SetFormatMP2(rate, kbps, channels);
        e.InitEncoder(MP2);
        std::vector<uint8_t> stream = e.EncodeArray(pcm);
        const std::vector<uint8_t> tail = e.EncodeArray({});
        stream.insert(stream.end(), tail.begin(), tail.end());
        return stream;
    };
    const auto energy = [](const std::vector<int16_t>& pcm) {
        double sum = 0;
        for (int16_t v : pcm) sum += double{v} * v;
        return sum;
    };
    struct Row {
        int32_t rate, channels, kbps, firstN, lastN, step;
    } rows[] = {{16000, 1, 32, 1, 2400, 1}, {44100, 2, 128, 1, 2400, 97}, {48000, 2, 192, 1100, 1200, 3}};
    for (const Row& row : rows) {
        for (int32_t n = row.firstN; n <= row.lastN; n += row.step) {
            std::vector<int16_t> pcm(static_cast<size_t>(n) * row.channels, 0);
            const int32_t burst = std::min(n, 32);
            for (int32_t i = n - burst; i < n; ++i)
                for (int32_t c = 0; c < row.channels; ++c)
                    pcm[static_cast<size_t>(i) * row.channels + c] =
                        static_cast<int16_t>(20000 * std::cos(2 * M_PI * i / 16));
            const test::DecodedStream d = test::DecodeMp3(encode(row.rate, row.channels, row.kbps, pcm), true);
            EXPECT_TRUE(d.ok) << row.rate << " Hz, N = " << n;
            EXPECT_GE(d.pcm.size(), pcm.size()) << row.rate << " Hz, N = " << n;
            EXPECT_GT(energy(d.pcm), 0.25 * energy(pcm)) << row.rate << " Hz, N = " << n;
        }
    }
}

// The drain leaves the encoder ready for the next stream, which starts with
// no history of the last one: the same input gives the same bytes.
TEST(Mp2Pipeline, FlushDrainsAndStartsAFreshStream) {
    const std::vector<int16_t> pcm = test::Tone(44100, 2, 3000);
    FormatSelections cFormats;
    CCompress c(cFormats);
    cFormats.SetMp2(44100, 128, 2);
    ASSERT_TRUE(c.Init(kCodecMp2, 44100, 2));
    std::vector<uint8_t> streams[2];
    for (auto& stream : streams) {
        CVectorSink<uint8_t> out(stream);
        c.Encode(pcm.data(), 6000, out);
        const int64_t coded = out.Size();
        ASSERT_EQ(c.CarriedCount(), 1392);
        c.Flush(out);
        ASSERT_GT(out.Size(), coded);
        EXPECT_EQ(c.CarriedCount(), 0);
        const int64_t flushed = out.Size();
        c.Flush(out);
        EXPECT_EQ(out.Size(), flushed) << "nothing left to flush";
    }
    EXPECT_EQ(streams[0], streams[1]);
    const test::DecodedStream d = test::DecodeMp3(streams[0], true);
    ASSERT_TRUE(d.ok);
    EXPECT_GE(d.pcm.size(), 6000u + 2 * 481);
}

TEST(Mp2Engine, InitEncoderAndEmptyCallEndTheStream) {
    CZanthe2 e;
    e.SetFormatArray(32000, 1);
    e.SetFormatMP2(32000, 64, 1);
    EXPECT_EQ(e.InitEncoder(MP2), 1152);
    EXPECT_EQ(e.CurrentEncoderFormat(), MP2);
    const std::vector<int16_t> pcm = test::Tone(32000, 1, 1152 * 3 + 100);
    std::vector<uint8_t> stream = e.EncodeArray(pcm);
    EXPECT_EQ(stream.size(), 3u * 288);
    const std::vector<uint8_t> tail = e.EncodeArray({});
    EXPECT_EQ(tail.size(), 288u);
    stream.insert(stream.end(), tail.begin(), tail.end());
    EXPECT_EQ(Frames(stream).size(), 4u);
    EXPECT_TRUE(e.EncodeArray({}).empty());

    e.SetFormatMP2(8000, 64, 1);
    e.SetFormatArray(8000, 1);
    e.InitEncoder(MP2);
    EXPECT_TRUE(e.EncodeArray(pcm).empty()) << "a refused rate leaves the encoder not ready";
}

// What the process writes to fd 2 while `run` runs.
template <typename Run>
std::string Stderr(Run run) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return "";
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(file), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

TEST(Mp2Engine, NothingReachesTheHostsStderr) {
    // libtwolame used to announce its psychoacoustic table on the first frame
    // ("absthr[][] sampling frequency index: 1") and explain a refused
    // setting, whatever its verbosity.
    const std::vector<int16_t> pcm = test::Tone(44100, 2, 1152 * 4);
    std::vector<uint8_t> stream;
    EXPECT_EQ(Stderr([&] {
                  CZanthe2 e;
                  e.SetFormatArray(44100, 2);
                  e.SetFormatMP2(44100, 128, 2);
                  e.InitEncoder(MP2);
                  stream = e.EncodeArray(pcm);
                  const std::vector<uint8_t> tail = e.EncodeArray({});
                  stream.insert(stream.end(), tail.begin(), tail.end());
              }),
              "");
    EXPECT_EQ(Frames(stream).size(), 5u);  // four of samples, one that drains the encoder's delay
    // A stream shorter than a frame: its only frame comes at the end.
    EXPECT_EQ(Stderr([&] {
                  CZanthe2 e;
                  e.SetFormatArray(44100, 2);
                  e.SetFormatMP2(44100, 128, 2);
                  e.InitEncoder(MP2);
                  stream = e.EncodeArray(std::span<const int16_t>(pcm.data(), 200));
                  const std::vector<uint8_t> tail = e.EncodeArray({});
                  stream.insert(stream.end(), tail.begin(), tail.end());
              }),
              "");
    EXPECT_EQ(Frames(stream).size(), 1u);
    EXPECT_EQ(Stderr([] {
                  CMp2Encoder enc;
                  EXPECT_NE(enc.Open(48000, 0, 32), 0);  // too low a rate for two channels
              }),
              "");
    // The host's own stderr is its own again afterwards.
    EXPECT_EQ(Stderr([] { std::fputs("host\n", stderr); }), "host\n");
}

}  // namespace
}  // namespace qel
