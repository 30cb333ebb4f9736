// The MP3 stream's first frame and the encoder's tag frame: reserved only
// when the host asks, and handed back whole at the end of the stream, so
// that a file patched with it decodes to exactly the samples sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Mp3DecodeCheck.h"
#include "Mp3TestSupport.h"
#include "MpegStreams.h"
#include "mpeg/Mp3Encoder.h"
#include "qelzanthe2/Zanthe2.h"
#include "qelzanthe2/qelzanthe2_c.h"

namespace qel {
namespace {

using test::CScopedRegistry;

class Mp3InfoTag : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, test::kRealLameDir));
    }
    CScopedRegistry m_registry;
};

std::vector<uint8_t> EncodeAll(CZanthe2& e, const std::vector<int16_t>& pcm, size_t block = 3000) {
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < pcm.size(); pos += block) {
        const auto b = e.EncodeArray(std::span(pcm).subspan(pos, std::min(block, pcm.size() - pos)));
        out.insert(out.end(), b.begin(), b.end());
    }
    const auto last = e.EncodeArray(std::span<const int16_t>());
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

size_t FirstFrameLength(const std::vector<uint8_t>& s) {
    test::FrameHeader h;
    return s.size() >= 4 && test::ParseHeader(s.data(), h) ? static_cast<size_t>(h.length) : 0;
}

bool BlankAfterHeader(const std::vector<uint8_t>& s, size_t length) {
    return length > 4 && s.size() >= length && std::all_of(s.begin() + 4, s.begin() + length, [](uint8_t b) {
               return b == 0;
           });
}

bool Contains(const std::vector<uint8_t>& s, size_t length, const char* text) {
    const auto end = s.begin() + static_cast<ptrdiff_t>(std::min(length, s.size()));
    return std::search(s.begin(), end, text, text + std::strlen(text)) != end;
}

// InitEncoder(MP3) without SetFormatMP3 used to start every stream with a
// blank 417-byte frame for a tag that was never written: 1152 samples of
// silence per channel in front of the audio.
TEST_F(Mp3InfoTag, NoBlankFirstFrameUnlessATagIsAskedFor) {
    const std::vector<int16_t> pcm = test::Tone(44100, 2, 44100);
    CZanthe2 plain;
    ASSERT_GT(plain.InitEncoder(MP3), 0);
    ASSERT_TRUE(plain.EncoderReady());
    const std::vector<uint8_t> s = EncodeAll(plain, pcm);
    const size_t first = FirstFrameLength(s);
    ASSERT_EQ(first, 417u);
    EXPECT_FALSE(BlankAfterHeader(s, first));
    EXPECT_FALSE(Contains(s, first, "Info") || Contains(s, first, "Xing"));
    EXPECT_TRUE(plain.Mp3InfoTag().empty());
}

// A host that asks for the tag gets a stream whose first frame is kept
// blank, and at the end the frame to write over it; the patched stream
// decodes to exactly the input's length. The rows take the spots where the
// settings alone would not write one (22050 Hz) and a variable bit rate.
TEST_F(Mp3InfoTag, FinishedTagMakesTheStreamGapless) {
    struct Row {
        int32_t rate;
        int16_t channels, kbps;
        bool vbr;
    };
    for (const Row& row : {Row{44100, 2, 128, false}, Row{22050, 1, 64, false}, Row{48000, 2, 256, true}}) {
        SCOPED_TRACE(row.rate);
        CZanthe2 e;
        e.SetFormatArray(row.rate, row.channels);
        if (row.vbr) {
            auto s = CZanthe2LameEnc::Create();
            s->Frequency(row.rate);
            s->Channels(row.channels);
            s->TypeStereo(JOINTSTEREO);
            s->Bitrate(32);
            s->VbrBitrate(row.kbps);
            s->VbrQuality(2);
            s->VbrCodingMethod(VBR_DEFAULT);
            e.SetFormatMP3Ex(s.get());
        } else {
            e.SetFormatMP3(row.rate, row.kbps, row.channels);
        }
        e.SetMp3InfoTag(true);
        ASSERT_GT(e.InitEncoder(MP3), 0);
        const std::vector<int16_t> pcm = test::Tone(row.rate, row.channels, row.rate + 123);
        std::vector<uint8_t> s = EncodeAll(e, pcm);
        const size_t first = FirstFrameLength(s);
        EXPECT_TRUE(BlankAfterHeader(s, first));
        const std::vector<uint8_t> tag = e.Mp3InfoTag();
        ASSERT_EQ(tag.size(), first);
        EXPECT_TRUE(Contains(tag, tag.size(), row.vbr ? "Xing" : "Info"));
        EXPECT_TRUE(Contains(tag, tag.size(), "LAME"));
        std::copy(tag.begin(), tag.end(), s.begin());
        const auto ref = test::ReferenceDecode(s);
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_EQ(ref[0].pcm.size(), pcm.size());

        // The encoder goes on after the empty call: the next stream keeps its
        // own first frame and gets its own tag.
        const std::vector<uint8_t> next = EncodeAll(e, test::Tone(row.rate, row.channels, row.rate / 2));
        EXPECT_TRUE(BlankAfterHeader(next, FirstFrameLength(next)));
        EXPECT_EQ(e.Mp3InfoTag().size(), FirstFrameLength(next));
    }
}

TEST_F(Mp3InfoTag, CInterfaceAsksForAndHandsBackTheTag) {
    qz_object* engine = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &engine), 0);
    uint8_t* out = nullptr;
    int64_t count = -1;
    EXPECT_EQ(qz_mp3_info_tag(engine, &out, &count), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(qz_set_mp3_info_tag(engine, 1), 0);
    // InitEncoder(MP3) by name through the automation interface.
    const char* names[] = {"InitEncoder"};
    int32_t id = -1;
    ASSERT_EQ(qz_get_ids(engine, names, 1, &id), 0);
    qz_value arg{};
    arg.type = QZ_INT;
    arg.i = MP3;
    ASSERT_EQ(qz_invoke(engine, id, QZ_METHOD, &arg, 1, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(qz_encoder_ready(engine), 1);
    const std::vector<int16_t> pcm = test::Tone(44100, 2, 20000);
    uint8_t* bytes = nullptr;
    int64_t n = 0;
    ASSERT_EQ(qz_encode(engine, pcm.data(), static_cast<int64_t>(pcm.size()), &bytes, &n), 0);
    qz_free(bytes);
    ASSERT_EQ(qz_encode(engine, nullptr, 0, &bytes, &n), 0);
    qz_free(bytes);
    ASSERT_EQ(qz_mp3_info_tag(engine, &out, &count), 0);
    EXPECT_EQ(count, 417);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(Contains(std::vector<uint8_t>(out, out + count), static_cast<size_t>(count), "Info"));
    qz_free(out);
    EXPECT_EQ(qz_set_mp3_info_tag(nullptr, 1), static_cast<int32_t>(0x80004002));  // E_NOINTERFACE
    qz_release(engine);
}

}  // namespace
}  // namespace qel
