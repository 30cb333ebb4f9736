#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MpegStreams.h"
#include "mpeg/MpegXAudioDecoder.h"

namespace qel {
namespace {

using test::Frames;

// Decodes the whole stream in blocks of `block` bytes into a buffer that
// always has room.
std::vector<uint8_t> DecodeAll(CMpegXAudioDecoder& dec, const std::vector<uint8_t>& s,
                               size_t block = 1 << 20) {
    std::vector<uint8_t> pcm, out(8 << 20);
    for (size_t pos = 0; pos < s.size(); pos += block) {
        const int32_t n = static_cast<int32_t>(std::min(block, s.size() - pos));
        int32_t bytes = 0;
        EXPECT_EQ(dec.Decode(s.data() + pos, n, out.data(), static_cast<int32_t>(out.size()), bytes, true),
                  n);
        pcm.insert(pcm.end(), out.begin(), out.begin() + bytes);
    }
    return pcm;
}

struct StreamRow {
    std::string name;
    std::function<std::vector<uint8_t>()> make;
    int32_t level, layer, rate, channels, samplesPerFrame;
};

// By name: the default printer shows the row's bytes, padding included.
void PrintTo(const StreamRow& row, std::ostream* os) { *os << row.name; }

class MpegStreamInfo : public ::testing::TestWithParam<StreamRow> {};

TEST_P(MpegStreamInfo, LevelLayerRateChannelsAndEveryFrame) {
    const StreamRow& row = GetParam();
    const std::vector<uint8_t> stream = row.make();
    const auto headers = Frames(stream);
    ASSERT_GT(headers.size(), 10u) << "fixture is not a plain frame stream";
    CMpegXAudioDecoder dec;
    EXPECT_EQ(dec.Channels, 0);
    EXPECT_EQ(dec.SampleRate, 0);
    EXPECT_EQ(dec.Bitrate, 0);
    ASSERT_TRUE(dec.Open());
    const std::vector<uint8_t> pcm = DecodeAll(dec, stream, 1000);
    EXPECT_EQ(dec.Level, row.level);
    EXPECT_EQ(dec.Layer, row.layer);
    EXPECT_EQ(dec.SampleRate, row.rate);
    EXPECT_EQ(dec.Channels, row.channels);
    EXPECT_EQ(dec.Bitrate, headers.back().kbps);
    EXPECT_EQ(test::SamplesPerFrame(headers[0]), row.samplesPerFrame);
    EXPECT_EQ(pcm.size(), headers.size() * row.samplesPerFrame * row.channels * 2);
    dec.Close();
    EXPECT_EQ(dec.Channels, 0);
    EXPECT_EQ(dec.SampleRate, 0);
    EXPECT_EQ(dec.Bitrate, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegStreamInfo,
    ::testing::Values(
        StreamRow{"Mpeg1Layer1", [] { return test::SilentLayer1Stream(40); }, 1, 1, 44100, 2, 384},
        StreamRow{"Mpeg1Layer2Stereo", [] { return test::Mp2Stream(44100, 0, 128, 40); }, 1, 2, 44100, 2,
                  1152},
        StreamRow{"Mpeg1Layer2Mono", [] { return test::Mp2Stream(32000, 3, 64, 40); }, 1, 2, 32000, 1, 1152},
        StreamRow{"Mpeg2Layer2", [] { return test::Mp2Stream(22050, 1, 64, 40); }, 2, 2, 22050, 2, 1152},
        StreamRow{"Mpeg1Layer3", [] { return test::Mp3Stream(44100, 2, 128, 44100); }, 1, 3, 44100, 2, 1152},
        StreamRow{"Mpeg2Layer3", [] { return test::Mp3Stream(22050, 1, 32, 22050); }, 2, 3, 22050, 1, 576},
        StreamRow{"Mpeg25Layer3", [] { return test::Mp3Stream(8000, 1, 16, 16000); }, 0, 3, 8000, 1, 576},
        StreamRow{"Mpeg25Layer3Stereo", [] { return test::Mp3Stream(11025, 2, 32, 22050); }, 0, 3, 11025, 2,
                  576}),
    [](const auto& info) { return info.param.name; });

TEST(MpegXAudioDecoder, FeedsPiecesOf1024AndWritesWholeFramesOnly) {
    const std::vector<uint8_t> s = test::Mp2Stream(44100, 0, 128, 20);  // frames of 417 and 418 bytes
    std::vector<uint8_t> out(1 << 20);
    int32_t bytes = 0;
    {
        CMpegXAudioDecoder dec;
        ASSERT_TRUE(dec.Open());
        EXPECT_EQ(dec.Decode(s.data(), 2500, out.data(), 1 << 20, bytes, true), 2500);
        // 2500 bytes hold five whole frames (417 + 4 x 418 = 2089) and part of the sixth.
        EXPECT_EQ(bytes, 5 * 4608);
        EXPECT_EQ(dec.Decode(s.data() + 2500, 100, out.data(), 1 << 20, bytes, true), 100);
        EXPECT_EQ(bytes, 4608) << "the sixth frame comes out once its last bytes are in";
    }
    {
        CMpegXAudioDecoder dec;
        ASSERT_TRUE(dec.Open());
        EXPECT_EQ(dec.Decode(s.data(), 2500, out.data(), 1 << 20, bytes, false), 2048);
        EXPECT_EQ(bytes, 4 * 4608);
        EXPECT_EQ(dec.Decode(s.data(), 1023, out.data(), 1 << 20, bytes, false), 0);
        EXPECT_EQ(bytes, 0);
    }
}

// Decode used to write into the caller's buffer without knowing its size.
// Now it writes at most `capacity` bytes and keeps the rest for the next call.
TEST(MpegXAudioDecoder, NeverWritesPastTheCapacityAndKeepsTheRest) {
    const std::vector<uint8_t> s = test::Mp2Stream(48000, 0, 64, 30);  // 192-byte frames
    CMpegXAudioDecoder whole;
    ASSERT_TRUE(whole.Open());
    const std::vector<uint8_t> expected = DecodeAll(whole, s);
    ASSERT_EQ(expected.size(), 30u * 4608);

    for (int32_t capacity : {0, 4607, 4608, 5000, 3 * 4608}) {
        CMpegXAudioDecoder dec;
        ASSERT_TRUE(dec.Open());
        std::vector<uint8_t> got;
        // One byte past the capacity is watched.
        std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xA5);
        size_t pos = 0;
        for (int calls = 0; calls < 1000 && (pos < s.size() || dec.PendingBytes() > 0 || dec.Stopped());
             ++calls) {
            int32_t bytes = -1;
            const int32_t n = static_cast<int32_t>(std::min<size_t>(700, s.size() - pos));
            const int32_t used = dec.Decode(s.data() + pos, n, out.data(), capacity, bytes, true);
            ASSERT_LE(bytes, capacity);
            ASSERT_EQ(out[static_cast<size_t>(capacity)], 0xA5);
            ASSERT_GE(used, 0);
            ASSERT_LE(used, n);
            got.insert(got.end(), out.begin(), out.begin() + bytes);
            pos += static_cast<size_t>(used);
            if (capacity < 4608 && calls > 50) break;  // a frame never fits: nothing may come out
        }
        if (capacity < 4608) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(dec.PendingBytes(), 4608);
        } else {
            EXPECT_EQ(got, expected) << "capacity " << capacity;
        }
    }

    // A one-byte block that completes a frame gives that frame's 4608 bytes
    // (the fifth frame: the library checks the first one against the next
    // header before it trusts the stream).
    CMpegXAudioDecoder dec;
    ASSERT_TRUE(dec.Open());
    std::vector<uint8_t> out(4 * 4608);
    int32_t bytes = 0;
    dec.Decode(s.data(), 5 * 192 - 1, out.data(), 4 * 4608, bytes, true);
    EXPECT_EQ(bytes, 4 * 4608);
    EXPECT_EQ(dec.Decode(s.data() + 5 * 192 - 1, 1, out.data(), 4607, bytes, true), 1);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(dec.PendingBytes(), 4608);
    EXPECT_EQ(dec.Decode(nullptr, 0, out.data(), 4608, bytes, true), 0);
    EXPECT_EQ(bytes, 4608);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4608, expected.begin() + 4 * 4608));
}

// A stream that changes its rate and mode (concatenated files) used to keep
// the first frame's values, so that the pipeline played the rest at the
// wrong speed. Now a call stops in front of the first frame of a new format,
// the members describe the frames each call wrote, and the larger frames
// still stay inside the buffer.
TEST(MpegXAudioDecoder, FormatFollowsTheFramesAndNoCallMixesTwo) {
    std::vector<uint8_t> s = test::Mp2Stream(22050, 3, 32, 20);
    const std::vector<uint8_t> second = test::Mp2Stream(44100, 0, 192, 20);
    s.insert(s.end(), second.begin(), second.end());
    CMpegXAudioDecoder dec;
    ASSERT_TRUE(dec.Open());
    const int32_t capacity = 30 * 4608;
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0x5A);
    int32_t bytes = 0;
    const int32_t used = dec.Decode(s.data(), static_cast<int32_t>(s.size()), out.data(), capacity, bytes, true);
    EXPECT_LT(used, static_cast<int32_t>(s.size()));
    EXPECT_TRUE(dec.Stopped());
    EXPECT_TRUE(dec.FormatChanged());
    EXPECT_EQ(dec.Channels, 1);
    EXPECT_EQ(dec.SampleRate, 22050);
    EXPECT_EQ(dec.Level, 2);
    EXPECT_EQ(dec.Layer, 2);
    EXPECT_EQ(dec.Bitrate, 32);
    EXPECT_EQ(out[capacity], 0x5A);
    // The library may drop one frame at the change.
    EXPECT_GE(bytes, 19 * 2304);
    EXPECT_LE(bytes, 20 * 2304);
    EXPECT_EQ(bytes % 2304, 0);

    int32_t more = 0;
    EXPECT_EQ(dec.Decode(s.data() + used, static_cast<int32_t>(s.size()) - used, out.data(), capacity, more, true),
              static_cast<int32_t>(s.size()) - used);
    EXPECT_FALSE(dec.Stopped());
    int32_t last = 0;
    dec.Finish(out.data() + more, capacity - more, last);
    EXPECT_EQ(dec.Channels, 2);
    EXPECT_EQ(dec.SampleRate, 44100);
    EXPECT_EQ(dec.Level, 1);
    EXPECT_EQ(dec.Bitrate, 192);
    EXPECT_EQ(more + last, 20 * 4608);
}

TEST(MpegXAudioDecoder, DecodeBeforeOpenOrAfterCloseDoesNothing) {
    const std::vector<uint8_t> s = test::Mp2Stream(48000, 0, 128, 5);
    std::vector<uint8_t> out(1 << 16);
    int32_t bytes = -1;
    CMpegXAudioDecoder dec;
    EXPECT_EQ(dec.Decode(s.data(), static_cast<int32_t>(s.size()), out.data(), 1 << 16, bytes, true), 0);
    EXPECT_EQ(bytes, 0);
    ASSERT_TRUE(dec.Open());
    dec.Close();
    EXPECT_EQ(dec.Decode(s.data(), static_cast<int32_t>(s.size()), out.data(), 1 << 16, bytes, true), 0);
    EXPECT_EQ(bytes, 0);
    // Open again after Close starts a new stream.
    ASSERT_TRUE(dec.Open());
    EXPECT_EQ(DecodeAll(dec, s).size(), 5u * 4608);
}

}  // namespace
}  // namespace qel
