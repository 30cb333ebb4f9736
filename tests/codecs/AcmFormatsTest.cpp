// Every WAV format end to end through the engine: the records the format
// selection builds, encoded and decoded again, with the SNR each reaches,
// output that does not depend on how the host cuts its blocks, and the end
// of a stream (carried partial blocks, short last blocks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

// The rate and channels are the host's array format, while select puts the WAV format into the
// engine.
struct FormatRow {
    const char* name;
    int32_t rate, channels;
    std::function<void(CZanthe2&)> select;
    double minSnr;  // dB over the signal; infinity: exact
};

// Builds an IMA ADPCM record by hand. The samples per block must agree with the block size: a mono
// block has a 4-byte header holding one sample, then two samples per byte, so 512 bytes give (512
// - 4) * 2 + 1 = 1017. In stereo, 2048 bytes give 2041 frames.
void SelectIma(CZanthe2& e, int32_t rate, int16_t channels, int16_t blockAlign, uint16_t samplesPerBlock) {
    ACMFormat f{};
    f.wFormatTag = 0x11;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = blockAlign;
    f.nAvgBytesPerSec = rate * blockAlign / samplesPerBlock;
    f.wBitsPerSample = 4;
    f.cbSize = 2;
    e.SetFormatACM(f);
    // The extra field is little-endian: 1017 is 0x03F9 and goes out as F9 03. It follows
    // SetFormatACM, whose cbSize of 2 announces these bytes.
    const uint8_t extra[2] = {static_cast<uint8_t>(samplesPerBlock & 0xFF),
                              static_cast<uint8_t>(samplesPerBlock >> 8)};
    e.SetFormatACM_cbArray(extra);
}

// Snr returns infinity just when no sample differs, so with this limit a single wrong value fails
// the row.
constexpr double kExact = INFINITY;

// Some tests pick rows by position (10 and 12), so inserting or moving a row above those silently
// changes what they test. Add new rows at the end.
const std::vector<FormatRow>& Rows() {
    static const std::vector<FormatRow> rows = {
        {"pcm16 mono", 8000, 1, [](CZanthe2& e) { e.SetFormatPCM(); }, kExact},
        {"pcm16 stereo", 44100, 2, [](CZanthe2& e) { e.SetFormatPCM(44100, 2, 16); }, kExact},
        {"pcm8 mono", 22050, 1, [](CZanthe2& e) { e.SetFormatPCM(22050, 1, 8); }, 30},
        {"pcm24 stereo", 44100, 2, [](CZanthe2& e) { e.SetFormatPCM(44100, 2, 24); }, kExact},
        {"pcm32 stereo", 48000, 2, [](CZanthe2& e) { e.SetFormatPCM(48000, 2, 32); }, kExact},
        {"alaw mono", 8000, 1, [](CZanthe2& e) { e.SetFormatALAW(); }, 34},
        {"alaw stereo", 8000, 2, [](CZanthe2& e) { e.SetFormatALAW(8000, 2); }, 34},
        {"ulaw stereo", 8000, 2, [](CZanthe2& e) { e.SetFormatULAW(8000, 2); }, 34},
        {"ms adpcm 8000 mono", 8000, 1, [](CZanthe2& e) { e.SetFormatADPCM(8000, 1); }, 24},
        {"ms adpcm 22050 mono", 22050, 1, [](CZanthe2& e) { e.SetFormatADPCM(22050, 1); }, 33},
        {"ms adpcm 44100 stereo", 44100, 2, [](CZanthe2& e) { e.SetFormatADPCM(); }, 34},
        {"ima adpcm 22050 mono", 22050, 1, [](CZanthe2& e) { SelectIma(e, 22050, 1, 512, 1017); }, 29},
        {"ima adpcm 44100 stereo", 44100, 2, [](CZanthe2& e) { SelectIma(e, 44100, 2, 2048, 2041); }, 33},
        {"gsm 8000", 8000, 1, [](CZanthe2& e) { e.SetFormatGSM(); }, 12},
        {"gsm 11025", 11025, 1, [](CZanthe2& e) { e.SetFormatGSM(11025); }, 12},
    };
    return rows;
}

// Two tones and a little noise, a second long, the same every run.
std::vector<int16_t> Signal(int32_t rate, int32_t channels, int32_t frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    uint32_t seed = 12345;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            // The unsigned product wraps by definition, which keeps the noise identical on each
            // run. The top 12 bits, centred and divided by 4, give about -512 to 512, so the peak
            // stays near 13500 and cannot overflow 16 bits. The first tone differs per channel, so
            // swapped channels show up as noise.
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / rate;
            const double v = 9000 * std::sin(2 * M_PI * (300 + 200 * c) * t) +
                             4000 * std::sin(2 * M_PI * 1250 * t) +
                             static_cast<double>(static_cast<int32_t>(seed >> 20) - 2048) / 4;
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v));
        }
    }
    return s;
}

// Runs one whole stream through a fresh engine. The slice counts interleaved values, not frames,
// and must not be 0 or the loop never advances. Both formats are set before InitEncoder.
std::vector<uint8_t> Encode(const FormatRow& row, const std::vector<int16_t>& pcm, size_t slice) {
    CZanthe2 e;
    e.SetFormatArray(row.rate, row.channels);
    row.select(e);
    e.InitEncoder(WAV);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < pcm.size(); at += slice) {
        const auto part =
            e.EncodeArray(std::span<const int16_t>(pcm).subspan(at, std::min(slice, pcm.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    // The empty call ends the stream and returns the carried partial block, coded. Without it the
    // tail of the signal would be missing.
    const auto last = e.EncodeArray({});
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

// The counterpart of Encode, with the slice in bytes, so a cut may fall inside a sample or a codec
// block.
std::vector<int16_t> Decode(const FormatRow& row, const std::vector<uint8_t>& bytes, size_t slice) {
    CZanthe2 e;
    e.SetFormatArray(row.rate, row.channels);
    row.select(e);
    e.InitDecoder(WAV);
    std::vector<int16_t> out;
    for (size_t at = 0, len = 0; at < bytes.size(); at += len) {
        len = std::min(slice, bytes.size() - at);
        // With 11 bytes and a slice of 5, the second call takes 6 bytes, so no lone byte is left
        // over. The extra byte exists by the condition itself, so the span stays in range.
        if (bytes.size() - at - len == 1) ++len;  // a single byte would be the end-of-stream call
        const auto part = e.DecodeArray(std::span<const uint8_t>(bytes).subspan(at, len));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto last = e.DecodeArray(std::span<const uint8_t>());
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

// Compares count interleaved values starting at from; both vectors must reach that far, as nothing
// is checked here. Equal ranges return infinity, which also avoids dividing by zero.
double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t from, size_t count) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double d = static_cast<double>(ref[i]) - got[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

TEST(AcmFormats, RoundTripReachesItsSnr) {
    for (const FormatRow& row : Rows()) {
        const auto pcm = Signal(row.rate, row.channels, row.rate);
        const auto bytes = Encode(row, pcm, 4410 * static_cast<size_t>(row.channels));
        ASSERT_FALSE(bytes.empty()) << row.name;
        const auto back = Decode(row, bytes, bytes.size());
        // Padding of the last block may lengthen the result but never shorten it. This has to stop
        // the test before Snr reads past the end and before the unsigned subtraction below can
        // wrap.
        ASSERT_GE(back.size(), pcm.size()) << row.name;
        const double snr = Snr(pcm, back, 0, pcm.size());
        std::printf("%-24s %8zu bytes  SNR %6.2f dB\n", row.name, bytes.size(), snr);
        EXPECT_GE(snr, row.minSnr) << row.name;
        // Nothing beyond the last block: the decoded length is the encoded
        // blocks' length.
        EXPECT_LT(back.size() - pcm.size(), 4096u) << row.name;
    }
}

TEST(AcmFormats, OutputDoesNotDependOnHowTheHostCutsItsBlocks) {
    for (const FormatRow& row : Rows()) {
        const auto pcm = Signal(row.rate, row.channels, row.rate / 4);
        const auto whole = Encode(row, pcm, pcm.size());
        // Slices are in frames here and multiplied by the channels, so a stereo frame is never
        // split. Those shorter than a block make the encoder carry samples from call to call.
        for (size_t slice : {2, 14, 320, 1000, 7000}) {
            ASSERT_EQ(Encode(row, pcm, slice * static_cast<size_t>(row.channels)), whole)
                << row.name << " " << slice;
        }
        const auto decoded = Decode(row, whole, whole.size());
        // Decoder slices are plain bytes. The odd ones cut through 16-bit samples and block
        // headers, so this passes only if leftover bytes are carried correctly.
        for (size_t slice : {2, 3, 65, 333, 4097})
            ASSERT_EQ(Decode(row, whole, slice), decoded) << row.name << " " << slice;
    }
}

TEST(AcmFormats, EncoderFlushCodesTheCarriedPartialBlock) {
    // Two whole Microsoft ADPCM blocks of 2036 frames and 2035 frames more.
    const FormatRow& row = Rows()[10];
    // A 2048-byte stereo block has a 14-byte header with two frames in it and then one frame per
    // byte: 2048 - 14 + 2 = 2036. The last block is thus one frame short and must be padded,
    // giving three full blocks.
    const int32_t frames = 2 * 2036 + 2035;
    const auto pcm = Signal(row.rate, row.channels, frames);
    const auto bytes = Encode(row, pcm, pcm.size());
    EXPECT_EQ(bytes.size(), 3u * 2048u);
    const auto back = Decode(row, bytes, bytes.size());
    ASSERT_EQ(back.size(), 3u * 2036u * 2u);
    // The frames of the carried part come back, not silence.
    EXPECT_GE(Snr(pcm, back, 2u * 2 * 2036, 2 * 2035), 20.0);
}

TEST(AcmFormats, DecoderFlushDecodesAShortLastBlock) {
    for (size_t r : {10u, 12u}) {  // Microsoft ADPCM 44100 stereo, IMA ADPCM 44100 stereo
        const FormatRow& row = Rows()[r];
        // 3 * 2041 frames fill exactly three IMA blocks; with 2036 frames per block the Microsoft
        // format needs a fourth, mostly padding. Either way the encoded stream ends with a full
        // 2048-byte block to cut.
        const auto pcm = Signal(row.rate, row.channels, 3 * 2041);
        auto bytes = Encode(row, pcm, pcm.size());
        const auto full = Decode(row, bytes, bytes.size());
        bytes.resize(bytes.size() - 2048 + 1000);  // the last block cut to 1000 bytes

        CZanthe2 e;
        e.SetFormatArray(row.rate, row.channels);
        row.select(e);
        e.InitDecoder(WAV);
        // This call returns the whole blocks and holds the 1000 bytes of the cut one, so the tail
        // comes from the empty call alone.
        const auto head = e.DecodeArray(std::span<const uint8_t>(bytes));
        const auto tail = e.DecodeArray(std::span<const uint8_t>());
        ASSERT_FALSE(tail.empty()) << row.name;
        EXPECT_LT(tail.size(), full.size() - head.size()) << row.name;
        // The short block decodes to what the whole block begins with.
        EXPECT_TRUE(
            std::equal(tail.begin(), tail.end(), full.begin() + static_cast<std::ptrdiff_t>(head.size())))
            << row.name;
        // Decoded once: the flush used the carried bytes up.
        EXPECT_TRUE(e.DecodeArray(std::span<const uint8_t>()).empty()) << row.name;
    }
}

// Used to drop the odd byte, so that every later sample of the stream was
// made of the wrong two bytes.
TEST(AcmFormats, SixteenBitPcmCarriesAnOddLastByteIntoTheNextCall) {
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatPCM();
    e.InitDecoder(WAV);
    // The 3 is held as the low byte of a sample, and the 4 that opens the next call completes it
    // to 0x0403.
    const uint8_t first[] = {1, 0, 2, 0, 3};
    EXPECT_EQ(e.DecodeArray(std::span<const uint8_t>(first)), (std::vector<int16_t>{1, 2}));
    const uint8_t next[] = {4, 5, 0};
    EXPECT_EQ(e.DecodeArray(std::span<const uint8_t>(next)), (std::vector<int16_t>{0x0403, 5}));
}

TEST(AcmFormats, TrueSpeechDecodesButHasNoEncoder) {
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatDSP();
    e.InitEncoder(WAV);
    EXPECT_FALSE(e.EncoderReady());
    // An engine without a ready encoder returns nothing for real input instead of failing.
    EXPECT_TRUE(e.EncodeArray(std::vector<int16_t>(8000, 1000)).empty());
    e.InitDecoder(WAV);
    ASSERT_TRUE(e.DecoderReady());
    // 4096 bytes are 128 whole frames; the array format resamples nothing.
    EXPECT_EQ(e.DecodeArray(std::vector<uint8_t>(4096, 0x55)).size(), 128u * 240);
}

TEST(AcmFormats, RecordsNoDriverServesLeaveTheEngineNotReady) {
    // Each selection is accepted when it is made; the refusal shows later, as empty output after
    // both set-ups. Four-bit mono PCM gives a block align of 4 / 8, which is 0 in whole numbers.
    const std::function<void(CZanthe2&)> selections[] = {
        [](CZanthe2& e) { e.SetFormatPCM(8000, 1, 4); },  // block align 0
        [](CZanthe2& e) { e.SetFormatADPCM(16000, 1); },  // a rate outside the table: no block size
        [](CZanthe2& e) { e.SetFormatALAW(8000, 3); },
        [](CZanthe2& e) { e.SetFormatGSM(0); },
        [](CZanthe2& e) {
            ACMFormat f{};
            f.wFormatTag = 2;
            f.nChannels = 1;
            f.nSamplesPerSec = 8000;
            f.nBlockAlign = 256;
            f.wBitsPerSample = 4;
            f.cbSize = 32;
            e.SetFormatACM(f);
            // 0x03E8 is 1000. A mono block of 256 bytes has room for (256 - 7) * 2 + 2 = 500
            // samples, so the record contradicts itself.
            const uint8_t extra[4] = {0xE8, 0x03, 7, 0};  // 1000 samples in a 256-byte block
            e.SetFormatACM_cbArray(extra);
        },
    };
    for (const auto& select : selections) {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        select(e);
        e.InitEncoder(WAV);
        e.InitDecoder(WAV);
        EXPECT_TRUE(e.EncodeArray(std::vector<int16_t>(8000, 1000)).empty());
        EXPECT_TRUE(e.DecodeArray(std::vector<uint8_t>(4096, 0x55)).empty());
    }
}

}  // namespace
}  // namespace qel
