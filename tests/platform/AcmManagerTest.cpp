// The manager's streams: hand-built ADPCM blocks with known samples, damaged
// blocks, records that must be refused at open, and the stream calls'
// bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/acm/acm.h"

namespace qel {
namespace {

// A format record with room behind it for codec fields: 18 bytes of WAVEFORMATEX plus 162 extra
// bytes make 180. It is a plain value, so a copy can be changed without touching the record it
// came from.
struct Buffer {
    uint8_t bytes[180] = {};
    WAVEFORMATEX* wf() { return reinterpret_cast<WAVEFORMATEX*>(bytes); }
    // Stores the low 16 bits of v, low byte first, at an offset counted from the end of the
    // 18-byte header. Negative coefficients come out in two's complement: -256 is stored as 00 FF.
    void Put16(size_t extraOffset, int v) {
        bytes[18 + extraOffset] = static_cast<uint8_t>(v & 0xFF);
        bytes[18 + extraOffset + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
};

// The average byte rate stays 0, and records built here must still open. Nothing ties cbSize to
// the extra bytes filled in later: a helper that adds fields has to pass the matching size.
Buffer Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
              uint16_t cbSize) {
    Buffer b;
    WAVEFORMATEX wf{tag, channels, rate, 0, blockAlign, bits, cbSize};
    std::memcpy(b.bytes, &wf, sizeof wf);
    return b;
}

// Extra bytes: samples per block at 0, coefficient count at 2, then the pairs from 4 on. All seven
// pairs are written whatever `count` says, and cbSize stays 32 = 4 + 7 * 4, so a count of 8 claims
// 36 bytes, more than the record holds. A mono block has a 7-byte header carrying two samples,
// then two codes per byte: 9 bytes give 2 + 2 * 2 = 6 samples.
Buffer MsAdpcm(uint16_t channels, uint16_t blockAlign, int samplesPerBlock, int count = 7) {
    static const int kPairs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                     {240, 0}, {460, -208}, {392, -232}};
    Buffer b = Record(WAVE_FORMAT_ADPCM, channels, 8000, blockAlign, 4, 32);
    b.Put16(0, samplesPerBlock);
    b.Put16(2, count);
    for (int i = 0; i < 7; ++i) {
        b.Put16(4 + 4 * i, kPairs[i][0]);
        b.Put16(6 + 4 * i, kPairs[i][1]);
    }
    return b;
}

// Each channel has a 4-byte header that carries one sample, then two codes per byte. A mono block
// of 8 bytes thus gives 1 + 4 * 2 = 9 samples, and one of 256 bytes gives 1 + 252 * 2 = 505.
Buffer Ima(uint16_t channels, uint16_t blockAlign, int samplesPerBlock) {
    Buffer b = Record(WAVE_FORMAT_IMA_ADPCM, channels, 8000, blockAlign, 4, 2);
    b.Put16(0, samplesPerBlock);
    return b;
}

// The record the engine builds for TrueSpeech: revision 1, 240 samples per
// 32-byte block, 28 zero bytes behind.
Buffer TrueSpeech() {
    Buffer b = Record(WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 32, 1, 32);
    b.Put16(0, 1);
    b.Put16(2, 240);
    return b;
}

WAVEFORMATEX Pcm16(uint16_t channels, uint32_t rate = 8000) {
    return WAVEFORMATEX{
        WAVE_FORMAT_PCM, channels, rate, 2u * channels * rate, static_cast<uint16_t>(2 * channels), 16, 0};
}

// Decodes `in` through a stream from `format` to 16-bit PCM.
std::vector<int16_t> Decode(Buffer format, std::vector<uint8_t> in,
                            uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN) {
    HACMSTREAM s = nullptr;
    // The PCM side takes the record's channel count and the default 8000 Hz, which is also the
    // rate the ADPCM helpers use, so the stream only changes the coding.
    WAVEFORMATEX pcm = Pcm16(format.wf()->nChannels);
    EXPECT_EQ(acmStreamOpen(&s, nullptr, format.wf(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    // EXPECT_EQ records a failure but does not stop the function, so a failed open has to leave
    // here before the null stream is used.
    if (s == nullptr) return {};
    // A fixed size, far above what these tests decode. A test with longer input must keep its
    // output below 65536 bytes.
    std::vector<uint8_t> out(65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<uint32_t>(in.size());
    h.pbDst = out.data();
    h.cbDstLength = static_cast<uint32_t>(out.size());
    // The header is prepared before the conversion and released before the stream closes. Both
    // buffers must stay where they are in between, since the header points into them.
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(s, &h, flags), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    // The count of bytes used becomes a count of samples, so callers compare only what the
    // conversion wrote and not the zeros behind it.
    std::vector<int16_t> samples(h.cbDstLengthUsed / 2);
    std::memcpy(samples.data(), out.data(), samples.size() * 2);
    return samples;
}

// The header's two samples come out first, older before newest, then one sample per code. In the
// stereo block the predictors, steps and samples alternate left and right; its code byte 0x1F
// holds 1 for the left (10 + 16 = 26) and -1 for the right (20 - 16 = 4).
TEST(AcmMsAdpcm, DecodesHandBuiltBlocks) {
    // Predictor 0 (256, 0), step 16, newest sample 100, older 50; codes
    // 1, 2, -1, 7.
    EXPECT_EQ(Decode(MsAdpcm(1, 9, 6), {0, 16, 0, 100, 0, 50, 0, 0x12, 0xF7}),
              (std::vector<int16_t>{50, 100, 116, 148, 132, 244}));
    // Predictor 1 (512, -256), step 20: 2*100 - 50 + 4*20, then the step
    // shrinks to 23 and the code 0 leaves the prediction 2*230 - 100.
    EXPECT_EQ(Decode(MsAdpcm(1, 8, 4), {1, 20, 0, 100, 0, 50, 0, 0x40}),
              (std::vector<int16_t>{50, 100, 230, 360}));
    // Stereo: left codes in the high nibbles.
    EXPECT_EQ(Decode(MsAdpcm(2, 15, 3), {0, 0, 16, 0, 16, 0, 10, 0, 20, 0, 1, 0, 2, 0, 0x1F}),
              (std::vector<int16_t>{1, 2, 10, 20, 26, 4}));
}

// The damaged block still fills its six samples, so what follows keeps its place in time, and the
// conversion as a whole reports success. The second block decodes in full because each block's
// header carries its own starting state.
TEST(AcmMsAdpcm, DamagedBlockIsSilenceAndTheNextBlockDecodes) {
    // Predictor 7 is past the record's table of 7.
    const std::vector<uint8_t> bad = {7, 16, 0, 100, 0, 50, 0, 0x12, 0xF7};
    const std::vector<uint8_t> good = {0, 16, 0, 100, 0, 50, 0, 0x12, 0xF7};
    std::vector<uint8_t> both = bad;
    both.insert(both.end(), good.begin(), good.end());
    EXPECT_EQ(Decode(MsAdpcm(1, 9, 6), both),
              (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 50, 100, 116, 148, 132, 244}));
}

// Encodes `in` (16-bit PCM) through a stream to `format`.
std::vector<uint8_t> Encode(Buffer format, const std::vector<int16_t>& in) {
    HACMSTREAM s = nullptr;
    WAVEFORMATEX pcm = Pcm16(format.wf()->nChannels);
    EXPECT_EQ(acmStreamOpen(&s, nullptr, &pcm, format.wf(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    if (s == nullptr) return {};
    // Twice the sample count is the PCM size in bytes; the extra 4096 leave room for a block even
    // when the input is tiny.
    std::vector<uint8_t> out(in.size() * 2 + 4096);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    // The header's source pointer is not const, hence the cast on input that is passed as const.
    h.pbSrc = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(in.data()));
    h.cbSrcLength = static_cast<uint32_t>(in.size() * 2);
    h.pbDst = out.data();
    h.cbDstLength = static_cast<uint32_t>(out.size());
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    out.resize(h.cbDstLengthUsed);
    return out;
}

TEST(AcmMsAdpcm, StereoBlockCodesEachChannelAsAMonoBlockWould) {
    // Stereo blocks are coded by their own path; each channel's header and
    // codes must be those of the channel coded alone. Loud noise, full-scale
    // squares and near silence reach the step's limits and the sample
    // clipping; tables of large coefficients drive the predictions far past
    // 16 bits, and a lone (32767, 32767) the step to its upper limit.
    constexpr int kSamples = 500, kBlocks = 6;
    // Pair 0 becomes (16384, -16384) and pair 1 the reverse. Coefficients count in 256ths, so each
    // multiplies a past sample by 64, while the other five pairs stay ordinary.
    Buffer loud = MsAdpcm(1, 256, kSamples);
    loud.Put16(4, 16384);
    loud.Put16(6, -16384);
    loud.Put16(8, -16384);
    loud.Put16(10, 16384);
    // With a count of 1 there is no other predictor to choose, so each block has to be coded with
    // this extreme pair.
    Buffer huge = MsAdpcm(1, 256, kSamples, 1);
    huge.Put16(4, 32767);
    huge.Put16(6, 32767);
    for (Buffer mono : {MsAdpcm(1, 256, kSamples), loud, huge}) {
        // The stereo record keeps the coefficients and the 500 samples per block and only doubles
        // the block: 14 header bytes + 498 code bytes = 512. Block b therefore covers the same
        // samples in all three encodings.
        Buffer stereo = mono;
        stereo.wf()->nChannels = 2;
        stereo.wf()->nBlockAlign = 512;
        std::vector<int16_t> both(size_t{kSamples} * kBlocks * 2), left, right;
        uint32_t seed = 1;
        for (size_t i = 0; i < both.size() / 2; ++i) {
            // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run, so a
            // failure can be repeated.
            seed = seed * 1664525u + 1013904223u;
            const int block = static_cast<int>(i / kSamples);
            // The left signal changes in a cycle of three blocks: full-range noise, a square wave
            // that flips every 7 samples, and values from -4 to 3. The right one alternates
            // between two, so the six blocks cover each pairing of left and right once.
            both[2 * i] = block % 3 == 0   ? static_cast<int16_t>(seed >> 16)
                          : block % 3 == 1 ? static_cast<int16_t>((i / 7) % 2 ? 32767 : -32768)
                                           : static_cast<int16_t>((seed >> 29) - 4);
            // Even blocks hold noise from -2048 to 2047, odd ones a ramp from 20000 down to
            // -19000. The arithmetic is unsigned and wraps below zero; the cast to 16 bits brings
            // the negative value back.
            both[2 * i + 1] = static_cast<int16_t>(block % 2 ? 20000 - (i % 40) * 1000 : (seed >> 20) - 2048);
            left.push_back(both[2 * i]);
            right.push_back(both[2 * i + 1]);
        }
        const std::vector<uint8_t> s = Encode(stereo, both), l = Encode(mono, left), r = Encode(mono, right);
        // Sizes are asserted, not just expected, because the loops below index these vectors
        // through raw pointers.
        ASSERT_EQ(s.size(), size_t{512} * kBlocks);
        ASSERT_EQ(l.size(), size_t{256} * kBlocks);
        ASSERT_EQ(r.size(), size_t{256} * kBlocks);
        for (int b = 0; b < kBlocks; ++b) {
            const uint8_t* sb = s.data() + 512 * b;
            const uint8_t* ch[2] = {l.data() + 256 * b, r.data() + 256 * b};
            for (int c = 0; c < 2; ++c) {
                const uint8_t* m = ch[c];
                EXPECT_EQ(sb[c], m[0]) << "predictor, block " << b << " channel " << c;
                // Stereo keeps left and right side by side for each field, mono packs the fields
                // directly. The right channel's newest sample (field 1, c 1) starts at stereo byte
                // 2 + 4 + 2 = 8 and at mono byte 1 + 2 = 3.
                for (int field = 0; field < 3; ++field)  // step, newest, older sample
                    for (int byte = 0; byte < 2; ++byte)
                        EXPECT_EQ(sb[2 + 4 * field + 2 * c + byte], m[1 + 2 * field + byte])
                            << "header, block " << b << " channel " << c;
            }
            // The header supplies two of the 500 samples, leaving 498 codes. Stereo spends one
            // byte per code pair from byte 14 on; mono packs two codes per byte from byte 7, the
            // earlier in the high nibble, so code 3 is the low nibble of byte 8.
            for (int j = 0; j < kSamples - 2; ++j) {
                const int stereoCode = sb[14 + j];
                const int leftCode = (ch[0][7 + j / 2] >> (j % 2 ? 0 : 4)) & 15;
                const int rightCode = (ch[1][7 + j / 2] >> (j % 2 ? 0 : 4)) & 15;
                // Later codes depend on earlier ones, so the test stops at the first difference
                // instead of reporting all that follow from it.
                ASSERT_EQ(stereoCode >> 4, leftCode) << "block " << b << " code " << j;
                ASSERT_EQ(stereoCode & 15, rightCode) << "block " << b << " code " << j;
            }
        }
    }
}

// Within a byte the low nibble comes first, so 0x70 is code 0, then 7. Code 7 at step 7 adds 7 + 3
// + 1 + 0 = 11, giving 1011, and raises the step to 16; code 8 then subtracts 16 / 8 = 2, giving
// 1009.
TEST(AcmIma, DecodesHandBuiltBlock) {
    // First sample 1000, step index 0; codes 0, 7, 8, 0, 0, 0, 0, 0.
    EXPECT_EQ(Decode(Ima(1, 8, 9), {0xE8, 0x03, 0, 0, 0x70, 0x08, 0x00, 0x00}),
              (std::vector<int16_t>{1000, 1000, 1011, 1009, 1010, 1011, 1012, 1013, 1014}));
    // Stereo: a 4-byte group per channel, left first. Left codes 7, 0, ...
    // (steps 7, 16, 14, 13, ...); right codes 0 at step 7 add nothing.
    EXPECT_EQ(Decode(Ima(2, 16, 9), {0xE8, 0x03, 0, 0, 0x18, 0xFC, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0}),
              (std::vector<int16_t>{1000, -1000, 1011, -1000, 1013, -1000, 1014, -1000, 1015, -1000, 1016,
                                    -1000, 1017, -1000, 1018, -1000, 1019, -1000}));
}

TEST(AcmIma, StepIndexPastTheTableIsSilence) {
    // The step table has 89 entries, so 88 is the last valid index and 89 the first bad one. All
    // nine samples are silent, even the 1000 held in the header.
    EXPECT_EQ(Decode(Ima(1, 8, 9), {0xE8, 0x03, 89, 0, 0x70, 0x08, 0x00, 0x00}), std::vector<int16_t>(9, 0));
}

TEST(AcmAdpcm, ShortLastBlockIsDecodedOnlyAtTheEnd) {
    // A block and a half: whole blocks only, unless the call ends the stream.
    std::vector<uint8_t> in = {0, 16, 0, 100, 0, 50, 0, 0x12, 0xF7, 0, 16, 0, 100, 0, 50, 0, 0x12};
    EXPECT_EQ(Decode(MsAdpcm(1, 9, 6), in).size(), 6u);
    // The tail of 8 bytes is a 7-byte header and one code byte, so it gives 2 + 2 = 4 samples
    // after the first block's 6.
    EXPECT_EQ(Decode(MsAdpcm(1, 9, 6), in, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END),
              (std::vector<int16_t>{50, 100, 116, 148, 132, 244, 50, 100, 116, 148}));
    // Fewer bytes than a header hold nothing.
    in.resize(9 + 5);
    EXPECT_EQ(Decode(MsAdpcm(1, 9, 6), in, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END).size(),
              6u);
}

struct RefusedCase {
    const char* what;
    Buffer record;
};

TEST(AcmOpen, RefusesRecordsNoDriverCanServe) {
    // A valid GSM record, 320 samples in 65 bytes. The GSM cases each spoil one field of it, and
    // it has to open unspoiled further down, so a refusal comes from the changed field.
    Buffer gsm = Record(WAVE_FORMAT_GSM610, 1, 8000, 65, 0, 2);
    gsm.Put16(0, 320);
    // Takes the record by value, changes the copy and returns it, so the cases do not affect one
    // another.
    auto with = [](Buffer b, auto change) {
        change(b);
        return b;
    };
    // Sample counts must fit the block exactly: 256 bytes of mono ADPCM give 2 + 249 * 2 = 500, so
    // both 1000 and 498 are refused.
    const RefusedCase cases[] = {
        {"no channels", with(gsm, [](Buffer& b) { b.wf()->nChannels = 0; })},
        {"stereo GSM", with(gsm, [](Buffer& b) { b.wf()->nChannels = 2; })},
        {"three channels", Record(WAVE_FORMAT_ALAW, 3, 8000, 3, 8, 0)},
        {"rate 0", with(gsm, [](Buffer& b) { b.wf()->nSamplesPerSec = 0; })},
        {"GSM block of 64", with(gsm, [](Buffer& b) { b.wf()->nBlockAlign = 64; })},
        {"GSM 160 samples per block", with(gsm, [](Buffer& b) { b.Put16(0, 160); })},
        {"GSM without extra bytes", with(gsm, [](Buffer& b) { b.wf()->cbSize = 0; })},
        {"extra size above 162", with(gsm, [](Buffer& b) { b.wf()->cbSize = 163; })},
        {"A-law block align 0", Record(WAVE_FORMAT_ALAW, 1, 8000, 0, 8, 0)},
        {"u-law of 16 bits", Record(WAVE_FORMAT_MULAW, 1, 8000, 2, 16, 0)},
        {"ADPCM block align 0", MsAdpcm(1, 0, 500)},
        {"ADPCM samples past the block", MsAdpcm(1, 256, 1000)},
        {"ADPCM samples short of the block", MsAdpcm(1, 256, 498)},
        {"ADPCM no coefficients", MsAdpcm(1, 256, 500, 0)},
        {"ADPCM more coefficients than bytes", MsAdpcm(1, 256, 500, 8)},
        {"ADPCM 3 bits", with(MsAdpcm(1, 256, 500), [](Buffer& b) { b.wf()->wBitsPerSample = 3; })},
        {"IMA samples past the block", Ima(1, 256, 1017)},
        {"IMA block not whole groups", Ima(2, 258, 507)},
        {"IMA without extra bytes", with(Ima(1, 256, 505), [](Buffer& b) { b.wf()->cbSize = 0; })},
        {"TrueSpeech stereo", with(TrueSpeech(), [](Buffer& b) { b.wf()->nChannels = 2; })},
        {"TrueSpeech at 11025 Hz", with(TrueSpeech(), [](Buffer& b) { b.wf()->nSamplesPerSec = 11025; })},
        {"TrueSpeech block of 64", with(TrueSpeech(), [](Buffer& b) { b.wf()->nBlockAlign = 64; })},
        {"TrueSpeech 4 bits", with(TrueSpeech(), [](Buffer& b) { b.wf()->wBitsPerSample = 4; })},
        {"TrueSpeech 480 samples per block", with(TrueSpeech(), [](Buffer& b) { b.Put16(2, 480); })},
        {"TrueSpeech extra bytes short of the sample count",
         with(TrueSpeech(), [](Buffer& b) { b.wf()->cbSize = 2; })},
        {"no driver for the tag", Record(0x55, 1, 8000, 1, 0, 0)},
        {"PCM 12 bits", Record(WAVE_FORMAT_PCM, 1, 8000, 2, 12, 0)},
        {"PCM block align off", Record(WAVE_FORMAT_PCM, 1, 8000, 3, 16, 0)},
    };
    for (const RefusedCase& c : cases) {
        Buffer rec = c.record;
        // The PCM side copies the rate and a channel count of 1 or 2, so those cases are not
        // refused merely because the two sides differ. For 0 or 3 channels it falls back to mono.
        WAVEFORMATEX pcm =
            Pcm16(rec.wf()->nChannels > 2 || rec.wf()->nChannels == 0 ? 1 : rec.wf()->nChannels,
                  rec.wf()->nSamplesPerSec);
        // Starts as a non-null junk value, so the null check below proves that a refused open
        // clears the handle.
        HACMSTREAM s = reinterpret_cast<HACMSTREAM>(&pcm);
        EXPECT_EQ(acmStreamOpen(&s, nullptr, rec.wf(), &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE) << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
        // The encode direction must refuse the same record.
        EXPECT_EQ(acmStreamOpen(&s, nullptr, &pcm, rec.wf(), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE) << c.what;
    }
    // The same records, mended, open.
    Buffer ok[] = {gsm,
                   MsAdpcm(1, 256, 500),
                   MsAdpcm(2, 2048, 2036),
                   Ima(1, 256, 505),
                   Ima(2, 2048, 2041),
                   Record(WAVE_FORMAT_ALAW, 2, 8000, 2, 8, 0),
                   Record(WAVE_FORMAT_PCM, 2, 8000, 6, 24, 0)};
    // A query only asks whether the conversion is possible: it needs no place for a handle and
    // leaves no stream to close.
    for (Buffer& rec : ok) {
        WAVEFORMATEX pcm = Pcm16(rec.wf()->nChannels);
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, rec.wf(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
                  MMSYSERR_NOERROR)
            << rec.wf()->wFormatTag;
    }
    // TrueSpeech decodes only: the encode direction of its record is refused.
    Buffer ts = TrueSpeech();
    WAVEFORMATEX pcm = Pcm16(1);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, ts.wf(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &pcm, ts.wf(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              ACMERR_NOTPOSSIBLE);
}

TEST(AcmStreamCalls, BookkeepingAndSizes) {
    Buffer gsm = Record(WAVE_FORMAT_GSM610, 1, 8000, 65, 0, 2);
    gsm.Put16(0, 320);
    WAVEFORMATEX pcm = Pcm16(1);
    HACMSTREAM s = nullptr;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, gsm.wf(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    uint32_t d = 0;
    // Two 65-byte blocks of 320 samples at 2 bytes each: 2 * 640 = 1280.
    EXPECT_EQ(acmStreamSize(s, 130, &d, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(d, 1280u);
    EXPECT_EQ(acmStreamSize(s, 1, &d, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(d, 640u);  // a partial block counts whole
    // Going from destination to source rounds down: 1300 bytes hold two whole blocks of 640, which
    // take 130 bytes of GSM.
    EXPECT_EQ(acmStreamSize(s, 1300, &d, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(d, 130u);
    // 4 GB of GSM would decode to more than 32 bits can count.
    EXPECT_EQ(acmStreamSize(s, 0xFFFFFFFFu, &d, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);

    std::vector<uint8_t> in(100), out(2000);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = 100;
    h.pbDst = out.data();
    h.cbDstLength = 2000;
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    h.cbSrcLength = 101;  // longer than prepared
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_INVALPARAM);
    // Back within the prepared length, the same header converts: the two refused calls did not
    // spoil it.
    h.cbSrcLength = 100;
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    // Of 100 bytes only one whole block of 65 is taken. The used count tells the caller that 35
    // bytes are left over.
    EXPECT_EQ(h.cbSrcLengthUsed, 65u);
    EXPECT_EQ(h.cbDstLengthUsed, 640u);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
}  // namespace qel
