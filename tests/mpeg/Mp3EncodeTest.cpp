// MP3 through the engine with the real encoder library: the streams decode
// with an independent decoder to the rate, channels and length of the input;
// the bytes do not depend on how the host cuts its blocks; a flush in the
// middle of a stream leaves the encoder working.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qelzanthe2/Zanthe2.h"
#include "mpeg/Mp3Encoder.h"
#include "Mp3DecodeCheck.h"
#include "Mp3TestSupport.h"

namespace qel {
namespace {

using test::CScopedRegistry;

enum class Mode { Cbr, Vbr, Abr };

struct EncodeRow {
    const char* name;
    Mode mode;
    int32_t rate;
    int16_t channels;
    int16_t kbps;     // CBR rate, highest VBR rate or ABR average
    int blockSize;    // host block in values; 0: random sizes
    double minSnrDb;
};

class Mp3EncodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, test::kRealLameDir));
    }

    // Selects the row's settings on a fresh engine.
    static void Select(CZanthe2& engine, const EncodeRow& row) {
        engine.SetFormatArray(row.rate, row.channels);
        if (row.mode == Mode::Cbr) {
            engine.SetFormatMP3(row.rate, row.kbps, row.channels);
        } else {
            auto s = CZanthe2LameEnc::Create();
            s->Frequency(row.rate);
            s->Channels(row.channels);
            s->TypeStereo(JOINTSTEREO);
            s->Bitrate(row.rate >= 32000 ? 32 : 8);
            s->VbrBitrate(row.kbps);
            s->VbrQuality(4);
            s->VbrCodingMethod(row.mode == Mode::Vbr ? VBR_DEFAULT : VBR_ABR);
            s->AbrBitrate(row.kbps);
            engine.SetFormatMP3Ex(s.get());
        }
    }

    // Encodes `pcm` in blocks of `blockSize` values (0: random sizes from
    // `seed`) and ends the stream.
    static std::vector<uint8_t> Encode(CZanthe2& engine, const std::vector<int16_t>& pcm, int blockSize,
                                       uint32_t seed = 1) {
        std::vector<uint8_t> out;
        std::mt19937 rng(seed);
        size_t pos = 0;
        while (pos < pcm.size()) {
            const size_t want = blockSize > 0 ? static_cast<size_t>(blockSize) : 1 + rng() % 6000;
            const size_t n = std::min(want, pcm.size() - pos);
            const std::vector<uint8_t> bytes = engine.EncodeArray(std::span(pcm).subspan(pos, n));
            out.insert(out.end(), bytes.begin(), bytes.end());
            pos += n;
        }
        const std::vector<uint8_t> tail = engine.EncodeArray({});
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    CScopedRegistry m_registry;
};

TEST_F(Mp3EncodeTest, StreamsDecodeToTheInputAtEveryRate) {
    const EncodeRow rows[] = {
        {"CBR 8000 mono", Mode::Cbr, 8000, 1, 32, 1, 50},
        {"CBR 11025 stereo", Mode::Cbr, 11025, 2, 64, 7, 40},
        {"VBR 12000 mono", Mode::Vbr, 12000, 1, 64, 0, 20},
        {"ABR 16000 stereo", Mode::Abr, 16000, 2, 96, 1000, 40},
        {"CBR 22050 mono", Mode::Cbr, 22050, 1, 64, 577, 45},
        {"VBR 24000 stereo", Mode::Vbr, 24000, 2, 160, 0, 15},
        {"ABR 32000 mono", Mode::Abr, 32000, 1, 96, 4609, 50},
        {"CBR 44100 stereo", Mode::Cbr, 44100, 2, 128, 2304, 40},
        {"VBR 44100 mono", Mode::Vbr, 44100, 1, 256, 3, 20},
        {"ABR 48000 stereo", Mode::Abr, 48000, 2, 192, 0, 45},
        {"CBR 48000 mono", Mode::Cbr, 48000, 1, 320, 100000, 60},
    };
    for (const EncodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Not a whole number of chunks, so that the end of the stream has
        // values short of a chunk.
        const int frames = row.rate * 6 / 10 + 123;
        const std::vector<int16_t> pcm = test::GlidingTone(row.rate, row.channels, frames);
        CZanthe2 engine;
        Select(engine, row);
        ASSERT_EQ(engine.InitEncoder(MP3), 4608);
        ASSERT_TRUE(engine.EncoderReady());
        const std::vector<uint8_t> bytes = Encode(engine, pcm, row.blockSize, 0x5eed);
        ASSERT_FALSE(bytes.empty());

        const test::DecodedStream d = test::DecodeMp3(bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.rate, row.rate);
        EXPECT_EQ(d.channels, row.channels);
        const int lag = test::BestLag(pcm, d.pcm, row.channels, 3000);
        const size_t decodedFrames = d.pcm.size() / row.channels;
        // Every input frame is there behind the codec's delay, followed by
        // no more than the padding of the last frames.
        EXPECT_GE(decodedFrames, static_cast<size_t>(lag + frames));
        EXPECT_LE(decodedFrames, static_cast<size_t>(lag + frames + 3 * 1152));
        double gain = 0;
        const double snr = test::SnrDb(pcm, d.pcm, row.channels, lag, &gain);
        EXPECT_GE(snr, row.minSnrDb);
        EXPECT_NEAR(gain, 1.0, 0.1);
        std::printf("[ SNR      ] %-18s %6zu bytes, delay %4d, %zu of %d frames, level %.3f, SNR %.1f dB\n",
                    row.name, bytes.size(), lag, decodedFrames, frames, 1 / gain, snr);
    }
}

TEST_F(Mp3EncodeTest, BytesDoNotDependOnTheBlockSize) {
    for (const EncodeRow& row : {EncodeRow{"CBR 22050 stereo", Mode::Cbr, 22050, 2, 64, 0, 0},
                                 EncodeRow{"VBR 44100 mono", Mode::Vbr, 44100, 1, 192, 0, 0}}) {
        SCOPED_TRACE(row.name);
        const std::vector<int16_t> pcm = test::GlidingTone(row.rate, row.channels, row.rate / 2 + 77);
        std::vector<uint8_t> reference;
        for (int block : {static_cast<int>(pcm.size()), 2, 1151, 2304, 4608, 0}) {
            SCOPED_TRACE(block);
            CZanthe2 engine;
            Select(engine, row);
            engine.InitEncoder(MP3);
            const std::vector<uint8_t> bytes = Encode(engine, pcm, block, 99);
            if (reference.empty()) {
                reference = bytes;
                ASSERT_FALSE(reference.empty());
            } else {
                EXPECT_EQ(bytes, reference);
            }
        }
    }
}

// Regression: the end of the stream used to lose the values short of a
// whole chunk that the pipeline still carried (up to a chunk less one), so
// the decoded stream ended early. They now go in as a last, shorter chunk.
TEST_F(Mp3EncodeTest, ValuesCarriedAtTheEndOfTheStreamAreEncoded) {
    const EncodeRow row{"CBR 44100 stereo", Mode::Cbr, 44100, 2, 128, 0, 0};
    const int frames = 20 * 1152 + 700;
    const std::vector<int16_t> pcm = test::GlidingTone(row.rate, 2, frames);
    CZanthe2 engine;
    Select(engine, row);
    engine.InitEncoder(MP3);
    const test::DecodedStream d = test::DecodeMp3(Encode(engine, pcm, static_cast<int>(pcm.size())));
    ASSERT_TRUE(d.ok);
    const int lag = test::BestLag(pcm, d.pcm, 2, 3000);
    // The last 700 frames alone, against the decoded frames at their place.
    const std::vector<int16_t> tail(pcm.end() - 2 * 700, pcm.end());
    EXPECT_GE(test::SnrDb(tail, d.pcm, 2, lag + frames - 700), 30);
}

// The bytes after a flush form a stream of their own, the same one that a
// new encoder makes of the second part.
TEST_F(Mp3EncodeTest, FlushInMidStreamLeavesTheEncoderWorking) {
    const EncodeRow row{"CBR 32000 stereo", Mode::Cbr, 32000, 2, 96, 0, 0};
    const std::vector<int16_t> first = test::GlidingTone(row.rate, 2, 10000);
    const std::vector<int16_t> second = test::GlidingTone(row.rate, 2, 15000, 5000);

    CZanthe2 engine;
    Select(engine, row);
    ASSERT_EQ(engine.InitEncoder(MP3), 4608);
    const std::vector<uint8_t> a = Encode(engine, first, 3001);
    const std::vector<uint8_t> b = Encode(engine, second, 3001);

    CZanthe2 fresh;
    Select(fresh, row);
    fresh.InitEncoder(MP3);
    EXPECT_EQ(Encode(fresh, second, 3001), b);

    for (const auto* part : {&first, &second}) {
        const test::DecodedStream d = test::DecodeMp3(part == &first ? a : b);
        ASSERT_TRUE(d.ok);
        const int lag = test::BestLag(*part, d.pcm, 2, 3000);
        EXPECT_GE(d.pcm.size() / 2, part->size() / 2 + lag);
        EXPECT_GE(test::SnrDb(*part, d.pcm, 2, lag), 12);
    }
    // A flush with nothing in between gives the few bytes of an empty stream
    // and keeps going as well.
    engine.EncodeArray({});
    EXPECT_FALSE(Encode(engine, first, 5000).empty());
}

// Streams that the owner opens again or never closes are released with the
// adapter (the sanitizer build's leak check sees any that is not).
TEST_F(Mp3EncodeTest, StreamsLeftOpenAreReleased) {
    CMp3Encoder encoder;
    ASSERT_TRUE(encoder.IsLoaded());
    LameSettings s = LameSettings::Defaults();
    ASSERT_EQ(encoder.Open(s), 1);
    EXPECT_EQ(encoder.ChunkSamples(), 2 * 1152);
    s.Channels = 1;
    s.Frequency = 22050;
    s.Bitrate = 32;
    ASSERT_EQ(encoder.Open(s), 1);
    EXPECT_EQ(encoder.ChunkSamples(), 576);
    std::vector<int16_t> pcm(576, 1000);
    std::vector<uint8_t> out(encoder.OutputSize());
    uint32_t bytes = 0;
    EXPECT_EQ(encoder.Encode(576, pcm.data(), out.data(), bytes), 0);
    EXPECT_EQ(encoder.Encode(577, pcm.data(), out.data(), bytes), -1);  // longer than a chunk
}

// Settings the stream cannot carry fail the set-up instead of starting a
// stream that no decoder reads.
TEST_F(Mp3EncodeTest, SettingsOutsideLayerIIIFailTheSetUp) {
    struct Bad {
        int32_t rate, kbps, channels;
    };
    for (const Bad& b : {Bad{1, 128, 2}, Bad{0, 128, 2}, Bad{1000000, 128, 2}, Bad{44100, -5, 2},
                         Bad{44100, 100000, 2}, Bad{44100, 128, 0}, Bad{44100, 128, 3}, Bad{22050, 192, 1}}) {
        SCOPED_TRACE(testing::Message() << b.rate << " Hz " << b.kbps << " kbit/s " << b.channels << " channels");
        CZanthe2 engine;
        engine.SetFormatArray(b.rate > 0 ? b.rate : 8000, b.channels == 1 ? 1 : 2);
        engine.SetFormatMP3(b.rate, b.kbps, b.channels);
        engine.InitEncoder(MP3);
        EXPECT_FALSE(engine.EncoderReady());
        std::vector<int16_t> pcm(20000, 1000);
        EXPECT_TRUE(engine.EncodeArray(pcm).empty());
        EXPECT_TRUE(engine.EncodeArray({}).empty());
    }
}

}  // namespace
}  // namespace qel
