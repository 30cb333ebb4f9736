// The ACM adapter: the PCM side it derives, the open/convert/close cycle and
// the partial block it leaves to the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/AcmDriver.h"

namespace qel {
namespace {

CAcmFormatBuffer Format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t blockAlign,
                        uint16_t bits, uint16_t cbSize = 0, uint16_t samplesPerBlock = 0) {
    CAcmFormatBuffer b;
    b.SetHeader(WAVEFORMATEX{tag, channels, rate, avg, blockAlign, bits, cbSize});
    if (samplesPerBlock) b.PutExtra16(0, samplesPerBlock);
    return b;
}

CAcmFormatBuffer Gsm() {
    return Format(WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2, 320);
}

struct PcmSideCase {
    const char* what;
    CAcmFormatBuffer format;
    WAVEFORMATEX expected;
    bool opens;
};

TEST(AcmDriver, DerivesThePcmSide) {
    const WAVEFORMATEX pcm16 = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    const PcmSideCase cases[] = {
        {"u-law stereo",
         Format(WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8),
         {1, 2, 8000, 32000, 4, 16, 0},
         true},
        {"6 channels", Format(WAVE_FORMAT_ALAW, 6, 8000, 48000, 6, 8), {1, 2, 8000, 32000, 4, 16, 0}, false},
        {"8-bit PCM", Format(WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8), {1, 1, 11025, 22050, 2, 16, 0}, true},
        {"16-bit PCM", Format(pcm16.wFormatTag, 2, 44100, 176400, 4, 16), pcm16, true},
        {"24-bit PCM",
         Format(WAVE_FORMAT_PCM, 2, 48000, 288000, 6, 24),
         {1, 2, 48000, 192000, 4, 16, 0},
         true},
        {"GSM", Gsm(), {1, 1, 8000, 16000, 2, 16, 0}, true},
    };
    for (const PcmSideCase& c : cases) {
        for (int16_t direction : {CAcmDriver::kDecode, CAcmDriver::kEncode}) {
            CAcmDriver acm;
            EXPECT_EQ(acm.Open(c.format, direction), c.opens ? 1 : 0) << c.what;
            EXPECT_EQ(acm.State(), c.opens ? direction : CAcmDriver::kClosed) << c.what;
            const WAVEFORMATEX& p = acm.PcmSide();
            EXPECT_EQ(std::memcmp(&p, &c.expected, sizeof p), 0)
                << c.what << ": " << p.nChannels << " ch " << p.wBitsPerSample << " bits " << p.nBlockAlign
                << " " << p.nAvgBytesPerSec;
            if (c.opens) {
                EXPECT_EQ(acm.Close(), MMSYSERR_NOERROR);
            }
        }
    }
}

TEST(AcmDriver, SecondOpenFailsAndLeavesTheStreamAsItWas) {
    CAcmDriver acm;
    ASSERT_EQ(acm.Open(Format(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8), CAcmDriver::kDecode), 1);
    EXPECT_EQ(acm.Open(Gsm(), CAcmDriver::kEncode), 0);
    EXPECT_EQ(acm.State(), CAcmDriver::kDecode);
    EXPECT_EQ(acm.Format().Header().wFormatTag, WAVE_FORMAT_MULAW);
    const uint8_t codes[] = {0xFF, 0x00, 0x80};
    CHeapBlock block;
    CBlockSink out(block);
    int32_t used = 3, made = 0;
    ASSERT_EQ(acm.Convert(codes, out, used, made), 1);
    EXPECT_EQ(used, 3);
    ASSERT_EQ(made, 6);
    ASSERT_EQ(out.Size(), 6);
    EXPECT_EQ(block.samples()[0], 0);
    EXPECT_EQ(block.samples()[1], -32124);
    EXPECT_EQ(block.samples()[2], 32124);
    EXPECT_EQ(acm.Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(acm.State(), CAcmDriver::kClosed);
    EXPECT_NE(acm.Close(), MMSYSERR_NOERROR);  // nothing left to close
}

TEST(AcmDriver, OtherDirectionOpensNothing) {
    CAcmDriver acm;
    EXPECT_EQ(acm.Open(Gsm(), 3), 1);
    EXPECT_EQ(acm.State(), CAcmDriver::kClosed);
    EXPECT_EQ(acm.GetOutputSize(1000), 0);
    CHeapBlock block;
    CBlockSink out(block);
    int32_t used = 10, made = 5;
    EXPECT_EQ(acm.Convert(nullptr, out, used, made), 0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(out.Size(), 0);
}

TEST(AcmDriver, LeavesThePartialBlockToTheCaller) {
    CAcmDriver acm;
    ASSERT_EQ(acm.Open(Gsm(), CAcmDriver::kEncode), 1);
    EXPECT_EQ(acm.GetOutputSize(1400), 195);  // 700 samples: three blocks, rounded up
    std::vector<int16_t> pcm(700, 100);
    std::vector<uint8_t> bytes;
    CVectorSink<uint8_t> out(bytes);
    int32_t used = 1400, made = 0;
    ASSERT_EQ(acm.Convert(reinterpret_cast<const uint8_t*>(pcm.data()), out, used, made), 1);
    EXPECT_EQ(used, 1280);
    EXPECT_EQ(made, 130);
    EXPECT_EQ(out.Size(), 130);
    // An empty block has no size and fails, with nothing written.
    used = 0;
    EXPECT_EQ(acm.Convert(reinterpret_cast<const uint8_t*>(pcm.data()), out, used, made), 0);
    EXPECT_EQ(made, 0);
    // The end of the stream pads the rest to a whole block.
    used = 240;
    ASSERT_EQ(acm.ConvertLast(reinterpret_cast<const uint8_t*>(pcm.data()), out, used, made), 1);
    EXPECT_EQ(used, 240);
    EXPECT_EQ(made, 65);
    // Each call appends behind what the block held.
    out.Close();
    EXPECT_EQ(bytes.size(), 195u);
}

}  // namespace
}  // namespace qel
