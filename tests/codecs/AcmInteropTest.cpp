// What the engine encodes in each WAV format, wrapped in a WAVE file whose
// format chunk is the format's record, is read by libsndfile to the same
// samples that the engine's own decoder gives.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/wave_format.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

// Each row pairs a callback that selects a format on the engine with a format record written out
// by hand. The record goes only into the WAVE header and never to the engine, so libsndfile
// interprets the engine's bytes by the record alone. For each row one engine encodes a two-tone
// signal and decodes its own bytes, and those samples are the expected result. Decoding comes
// before wrapping because the decoded length supplies the frame count in the header.
struct InteropRow {
    const char* name;
    int32_t rate, channels;
    std::function<void(CZanthe2&)> select;
    CAcmFormatBuffer record;  // as the selection builds it
};

CAcmFormatBuffer Rec(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t ba, uint16_t bits,
                     std::vector<int> extra16 = {}) {
    CAcmFormatBuffer b;
    // cbSize counts bytes, not values: the 16 values of an MS ADPCM record give 32, an empty list
    // gives 0.
    b.SetHeader(WAVEFORMATEX{tag, ch, rate, avg, ba, bits, static_cast<uint16_t>(2 * extra16.size())});
    for (size_t i = 0; i < extra16.size(); ++i) b.PutExtra16(2 * i, static_cast<uint16_t>(extra16[i]));
    return b;
}

// Seven predictor coefficient pairs, flattened; the 7 that Adpcm puts before them must stay equal
// to the number of pairs.
const std::vector<int> kAdpcm7 = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};

// The block length must agree with the block size: 512 bytes mono hold (512 - 7) * 2 + 2 = 1012
// samples, and 2048 bytes stereo hold 2048 - 14 + 2 = 2036 per channel.
std::vector<int> Adpcm(int samplesPerBlock) {
    std::vector<int> v = {samplesPerBlock, 7};
    v.insert(v.end(), kAdpcm7.begin(), kAdpcm7.end());
    return v;
}

std::vector<uint8_t> Wave(const CAcmFormatBuffer& record, const std::vector<uint8_t>& data, uint32_t frames) {
    const WAVEFORMATEX wf = record.Header();
    const uint32_t fmtSize = 18 + wf.cbSize;
    std::vector<uint8_t> w;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    // Placeholder for the RIFF size, patched once the total length is known.
    put32(0);
    tag("WAVE");
    tag("fmt ");
    put32(fmtSize);
    w.insert(w.end(), record.data(), record.data() + fmtSize);
    // Chunks start on even offsets; the pad byte is not counted in the chunk's own size.
    if (fmtSize % 2) w.push_back(0);
    // Compressed data does not give its exact length in samples, so the fact chunk carries the
    // frames per channel.
    if (wf.wFormatTag != WAVE_FORMAT_PCM) {
        tag("fact");
        put32(4);
        put32(frames);
    }
    tag("data");
    put32(static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    if (data.size() % 2) w.push_back(0);
    // The RIFF size leaves out its own tag and size field: 4000 samples of pcm16 make a file of
    // 8046 bytes and a size of 8038.
    const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
    std::memcpy(w.data() + 4, &riff, 4);
    return w;
}

TEST(AcmInterop, LibsndfileReadsWhatTheEngineWrites) {
    const InteropRow rows[] = {
        {"pcm16", 8000, 1, [](CZanthe2& e) { e.SetFormatPCM(); }, Rec(1, 1, 8000, 16000, 2, 16)},
        {"pcm8", 22050, 2, [](CZanthe2& e) { e.SetFormatPCM(22050, 2, 8); }, Rec(1, 2, 22050, 44100, 2, 8)},
        {"pcm24", 44100, 2, [](CZanthe2& e) { e.SetFormatPCM(44100, 2, 24); },
         Rec(1, 2, 44100, 264600, 6, 24)},
        {"pcm32", 48000, 1, [](CZanthe2& e) { e.SetFormatPCM(48000, 1, 32); },
         Rec(1, 1, 48000, 192000, 4, 32)},
        {"alaw", 8000, 2, [](CZanthe2& e) { e.SetFormatALAW(8000, 2); }, Rec(6, 2, 8000, 16000, 2, 8)},
        {"ulaw", 8000, 1, [](CZanthe2& e) { e.SetFormatULAW(); }, Rec(7, 1, 8000, 8000, 1, 8)},
        {"ms adpcm mono", 22050, 1, [](CZanthe2& e) { e.SetFormatADPCM(22050, 1); },
         Rec(2, 1, 22050, 11155, 512, 4, Adpcm(1012))},
        {"ms adpcm stereo", 44100, 2, [](CZanthe2& e) { e.SetFormatADPCM(); },
         Rec(2, 2, 44100, 44359, 2048, 4, Adpcm(2036))},
        {"ima adpcm stereo", 22050, 2,
         [](CZanthe2& e) {
             ACMFormat f{22311, 1024, 2, 22050, 4, 0x11, 2};
             e.SetFormatACM(f);
             // Low byte first: 0x03F9 is 1017, the same value as the record's one extra word.
             const uint8_t spb[2] = {0xF9, 0x03};  // 1017
             e.SetFormatACM_cbArray(spb);
         },
         Rec(0x11, 2, 22050, 22311, 1024, 4, {1017})},
        {"gsm", 8000, 1, [](CZanthe2& e) { e.SetFormatGSM(); }, Rec(49, 1, 8000, 1625, 65, 0, {320})},
    };
    for (const InteropRow& row : rows) {
        // Half a second of interleaved samples; the two amplitudes add up to at most 15000, so the
        // cast cannot overflow.
        std::vector<int16_t> pcm(static_cast<size_t>(row.rate / 2) * row.channels);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(12000 * std::sin(0.031 * static_cast<double>(i)) +
                                          3000 * std::sin(0.57 * static_cast<double>(i)));
        CZanthe2 e;
        e.SetFormatArray(row.rate, row.channels);
        row.select(e);
        e.InitEncoder(WAV);
        e.InitDecoder(WAV);
        std::vector<uint8_t> bytes = e.EncodeArray(pcm);
        // The empty call collects what the encoder still holds. GSM needs it: 4000 samples are 12
        // blocks of 320 and 160 left over.
        const auto last = e.EncodeArray({});
        bytes.insert(bytes.end(), last.begin(), last.end());
        std::vector<int16_t> ours = e.DecodeArray(bytes);
        const auto tail = e.DecodeArray(std::span<const uint8_t>());
        ours.insert(ours.end(), tail.begin(), tail.end());
        ASSERT_FALSE(ours.empty()) << row.name;

        // Named after the process: builds run side by side on one machine.
        const std::string path = testing::TempDir() + "acm_interop_" + std::to_string(getpid()) + ".wav";
        const auto wave = Wave(row.record, bytes, static_cast<uint32_t>(ours.size() / row.channels));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(wave.data(), 1, wave.size(), f);
        std::fclose(f);

        // libsndfile expects a zeroed format field when it opens a file with a header for reading.
        SF_INFO info{};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << row.name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, row.channels) << row.name;
        EXPECT_EQ(info.samplerate, row.rate) << row.name;
        // The spare room lets surplus samples from libsndfile show up in the size checks instead
        // of being cut off.
        std::vector<int16_t> theirs(ours.size() + 4096);
        const sf_count_t got =
            sf_readf_short(sf, theirs.data(), static_cast<sf_count_t>(theirs.size() / row.channels));
        sf_close(sf);
        std::remove(path.c_str());
        // sf_readf_short counts frames, so the result is multiplied back into samples.
        theirs.resize(static_cast<size_t>(got) * row.channels);
        // libsndfile reads the pad byte of an odd data chunk of GSM as the
        // start of one more block: only what both decoded is compared.
        ASSERT_GE(theirs.size(), ours.size()) << row.name;
        if (row.record.Header().wFormatTag != WAVE_FORMAT_GSM610) {
            EXPECT_EQ(theirs.size(), ours.size()) << row.name;
        }
        theirs.resize(ours.size());
        EXPECT_EQ(theirs, ours) << row.name;
    }
}

}  // namespace
}  // namespace qel
