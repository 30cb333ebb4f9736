// TrueSpeech encoding through the engine: speech quality against GSM 6.10 on
// the same input, a stream that libavcodec decodes to our decoder's samples,
// inputs at the edges of the sample range, and the pulse slot ranks.
//
// tests/data/speech8k.raw (16-bit little-endian mono, 8000 Hz) was made by
//     python3 scripts/make_speech_fixture.py tests/data/speech8k.raw
// from espeak-ng 1.51, voices en-us and en-gb+f3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/PeerTrueSpeech.h"
#include "platform/acm/TrueSpeech.h"
#include "platform/acm/TrueSpeechEncoder.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

std::vector<int16_t> Speech() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen(QEL_TEST_DATA_DIR "/speech8k.raw", "rb");
    if (f == nullptr) return pcm;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    return pcm;
}

// The mean over 20 ms segments (160 samples) of each segment's SNR, clamped
// to [-10, 35] dB; segments whose input has an RMS below 10 are left out.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double total = 0;
    int segments = 0;
    for (size_t at = 0; at + 160 <= ref.size() && at + 160 <= got.size(); at += 160) {
        double signal = 0, noise = 0;
        for (size_t i = at; i < at + 160; ++i) {
            const double d = static_cast<double>(ref[i]) - got[i];
            signal += static_cast<double>(ref[i]) * ref[i];
            noise += d * d;
        }
        if (signal < 160.0 * 100) continue;
        total += noise == 0 ? 35 : std::clamp(10 * std::log10(signal / noise), -10.0, 35.0);
        ++segments;
    }
    return segments ? total / segments : -INFINITY;
}

std::vector<int16_t> RoundTrip(const std::function<void(CZanthe2&)>& select, const std::vector<int16_t>& pcm,
                               std::vector<uint8_t>* stream = nullptr) {
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    select(e);
    e.InitEncoder(WAV);
    e.InitDecoder(WAV);
    std::vector<uint8_t> bytes = e.EncodeArray(pcm);
    const auto last = e.EncodeArray({});
    bytes.insert(bytes.end(), last.begin(), last.end());
    std::vector<int16_t> back = e.DecodeArray(bytes);
    const auto tail = e.DecodeArray(std::span<const uint8_t>());
    back.insert(back.end(), tail.begin(), tail.end());
    if (stream) *stream = bytes;
    return back;
}

TEST(TrueSpeechEncoder, SpeechComesBackWithinReachOfGsm) {
    const auto pcm = Speech();
    ASSERT_GT(pcm.size(), 40000u);
    std::vector<uint8_t> bytes;
    const auto ours = RoundTrip([](CZanthe2& e) { e.SetFormatDSP(); }, pcm, &bytes);
    const auto gsm = RoundTrip([](CZanthe2& e) { e.SetFormatGSM(); }, pcm);
    EXPECT_EQ(bytes.size(), (pcm.size() + 239) / 240 * 32);
    ASSERT_GE(ours.size(), pcm.size());
    ASSERT_GE(gsm.size(), pcm.size());
    const double snrOurs = SegmentalSnr(pcm, ours), snrGsm = SegmentalSnr(pcm, gsm);
    std::printf("segmental SNR: TrueSpeech %.2f dB, GSM 6.10 %.2f dB\n", snrOurs, snrGsm);
    EXPECT_GE(snrOurs, 11.0);
    EXPECT_GE(snrOurs, snrGsm - 3.0);
}

std::vector<int16_t> Square(size_t n, int period, int16_t high, int16_t low) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (i / static_cast<size_t>(period / 2)) % 2 ? low : high;
    return s;
}

std::vector<int16_t> Noise(size_t n) {
    std::vector<int16_t> s(n);
    uint32_t seed = 7;
    for (int16_t& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 16);
    }
    return s;
}

struct SignalRow {
    const char* name;
    std::vector<int16_t> pcm;
};

std::vector<SignalRow> EdgeSignals() {
    return {
        {"speech", Speech()},
        {"silence", std::vector<int16_t>(4000, 0)},
        {"full-scale square", Square(8000, 32, 32767, -32768)},
        {"full-scale noise", Noise(8000)},
        {"dc at the top", std::vector<int16_t>(4000, 32767)},
    };
}

TEST(TrueSpeechEncoder, LibavcodecDecodesOurStreamToOurSamples) {
    for (const SignalRow& row : EdgeSignals()) {
        std::vector<uint8_t> bytes;
        const auto ours = RoundTrip([](CZanthe2& e) { e.SetFormatDSP(); }, row.pcm, &bytes);
        const auto theirs = PeerTrueSpeechDecode(bytes, 32 * 16);
        ASSERT_EQ(ours.size(), bytes.size() / 32 * 240) << row.name;
        ASSERT_EQ(theirs.size(), ours.size()) << row.name;
        EXPECT_EQ(theirs, ours) << row.name;
    }
}

TEST(TrueSpeechEncoder, InputsAtTheEdgesOfTheRange) {
    // Silence stays near silence; loud and clipped input is coded, not
    // turned into noise or wrapped.
    {
        const auto back = RoundTrip([](CZanthe2& e) { e.SetFormatDSP(); }, std::vector<int16_t>(4000, 0));
        ASSERT_EQ(back.size(), 17u * 240u);
        int peak = 0;
        for (int16_t v : back) peak = std::max(peak, std::abs(int{v}));
        EXPECT_LE(peak, 8);
    }
    struct Row {
        const char* name;
        std::vector<int16_t> pcm;
        double minSnr;
    };
    const Row rows[] = {
        {"full-scale square", Square(8000, 32, 32767, -32768), 3.0},
        {"square at half scale", Square(8000, 64, 16000, -16000), 14.0},
    };
    for (const Row& row : rows) {
        const auto back = RoundTrip([](CZanthe2& e) { e.SetFormatDSP(); }, row.pcm);
        ASSERT_GE(back.size(), row.pcm.size()) << row.name;
        const double snr = SegmentalSnr(row.pcm, back);
        std::printf("%-22s segmental SNR %.2f dB\n", row.name, snr);
        EXPECT_GE(snr, row.minSnr) << row.name;
    }
}

TEST(TrueSpeechEncoder, KeepsTheStateADecoderOfItsFramesHas) {
    // The searches run on copies; what is kept must be what a decoder of
    // the frames ends up with, frame after frame.
    const auto pcm = Speech();
    ASSERT_GT(pcm.size(), 240u * 200);
    CTrueSpeechEncoder encoder;
    CTrueSpeech decoder;
    for (size_t f = 0; f < 200; ++f) {
        uint8_t bytes[32];
        encoder.EncodeFrame(pcm.data() + 240 * f).Pack(bytes);
        int16_t out[240];
        decoder.DecodeFrame(CTrueSpeech::Frame::Unpack(bytes), out);
        const CTrueSpeech& kept = encoder.DecoderState();
        ASSERT_TRUE(std::equal(kept.History(), kept.History() + truespeech::kHistory, decoder.History())) << f;
        ASSERT_TRUE(std::equal(kept.PreviousFilter(), kept.PreviousFilter() + 8, decoder.PreviousFilter())) << f;
        // The filter memories show in what both make of one more frame.
        CTrueSpeech a = kept, b = decoder;
        int16_t x[240], y[240];
        const CTrueSpeech::Frame probe = CTrueSpeech::Frame::Unpack(bytes);
        a.DecodeFrame(probe, x);
        b.DecodeFrame(probe, y);
        ASSERT_TRUE(std::equal(x, x + 240, y)) << f;
    }
}

TEST(TrueSpeechEncoder, SlotRanksDecodeToTheirSlots) {
    // Every set of 3 slots of the first half and of 4 of the second half,
    // ranked by the encoder, is placed on those slots by the decoder.
    auto placed = [](uint32_t positions) {
        int16_t pulses[60];
        CTrueSpeech::Pulses(0, positions, 0, pulses);
        std::vector<int> slots;
        for (int i = 0; i < 60; ++i)
            if (pulses[i] != 0) slots.push_back(i);
        return slots;
    };
    const int second[4] = {2, 9, 17, 29};
    const uint32_t secondRank = CTrueSpeechEncoder::RankSlots(second, 4);
    for (int a = 0; a < 30; ++a)
        for (int b = a + 1; b < 30; ++b)
            for (int c = b + 1; c < 30; ++c) {
                const int first[3] = {a, b, c};
                const uint32_t rank = CTrueSpeechEncoder::RankSlots(first, 3);
                ASSERT_LT(rank, 1u << 12);
                ASSERT_EQ(placed(rank << 15 | secondRank), (std::vector<int>{a, b, c, 32, 39, 47, 59}))
                    << a << " " << b << " " << c;
            }
    const int first[3] = {0, 1, 29};
    const uint32_t firstRank = CTrueSpeechEncoder::RankSlots(first, 3);
    for (int a = 0; a < 30; ++a)
        for (int b = a + 1; b < 30; ++b)
            for (int c = b + 1; c < 30; ++c)
                for (int d = c + 1; d < 30; ++d) {
                    const int slots[4] = {a, b, c, d};
                    const uint32_t rank = CTrueSpeechEncoder::RankSlots(slots, 4);
                    ASSERT_LT(rank, 1u << 15);
                    ASSERT_EQ(placed(firstRank << 15 | rank),
                              (std::vector<int>{0, 1, 29, 30 + a, 30 + b, 30 + c, 30 + d}));
                }
}

}  // namespace
}  // namespace qel
