// Packing of G.72x and VOX codes into bytes and back, through the pipelines
// and the engine: group sizes, remainders carried into the next block, the
// end of the stream, and independence from how the host cuts its stream.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "codecs/G72x.h"
#include "codecs/Vox.h"
#include "pipeline/Compress.h"
#include "pipeline/Decompress.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

struct Kind {
    const char* name;
    int32_t type;   // FormatTypeConstants
    int32_t width;  // code bits
};

const Kind kKinds[] = {
    {"G.721", G721, 4},   {"G.723/3", G723, 3}, {"G.723/5", G723, 5}, {"G.726/2", G726, 2},
    {"G.726/3", G726, 3}, {"G.726/4", G726, 4}, {"G.726/5", G726, 5}, {"VOX", VOX, 4},
};

void Select(CZanthe2& e, const Kind& k, int32_t rate = 8000) {
    e.SetFormatArray(rate, MONO);
    if (k.type == G721) e.SetFormatG721(rate);
    if (k.type == G723) e.SetFormatG723(rate, k.width);
    if (k.type == G726) e.SetFormatG726(rate, k.width);
    if (k.type == VOX) e.SetFormatVOX(rate);
}

// Speech-like: a few formants under a syllable-rate envelope, with pauses.
std::vector<int16_t> Speech(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double env =
            std::max(0.0, std::sin(2 * M_PI * 3.1 * t)) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.4 * t));
        const double pitch = 2 * M_PI * (140 + 30 * std::sin(2 * M_PI * 1.3 * t)) * t;
        const double x =
            0.55 * std::sin(pitch) + 0.3 * std::sin(3.7 * pitch + 0.5) + 0.15 * std::sin(8.9 * pitch);
        v[i] = static_cast<int16_t>(std::lround(20000 * env * x));
    }
    return v;
}

std::vector<uint8_t> EncodeInBlocks(const Kind& k, const std::vector<int16_t>& pcm, size_t block) {
    CZanthe2 e;
    Select(e, k);
    e.InitEncoder(k.type);
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < pcm.size(); pos += block) {
        const size_t n = std::min(block, pcm.size() - pos);
        auto b = e.EncodeArray(std::span<const int16_t>(pcm.data() + pos, n));
        out.insert(out.end(), b.begin(), b.end());
    }
    auto tail = e.EncodeArray({});
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Blocks of `block` bytes, then the end of the stream.
std::vector<int16_t> DecodeInBlocks(const Kind& k, const std::vector<uint8_t>& bytes, size_t block) {
    CZanthe2 e;
    Select(e, k);
    e.InitDecoder(k.type);
    std::vector<int16_t> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t n = std::min(block, bytes.size() - pos);
        auto b = e.DecodeArray(std::span<const uint8_t>(bytes.data() + pos, n));
        out.insert(out.end(), b.begin(), b.end());
        pos += n;
    }
    auto tail = e.DecodeArray(std::span<const uint8_t>());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(sig / err);
}

TEST(AdpcmPacking, BlockCutsDoNotChangeTheStream) {
    // 4001 samples: no width's group divides it, so every cut leaves a
    // remainder somewhere.
    const std::vector<int16_t> pcm = Speech(4001);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> ref = EncodeInBlocks(k, pcm, 100000);
        // Every value is coded; the last byte is padded.
        ASSERT_EQ(ref.size(), (pcm.size() * k.width + 7) / 8);
        for (size_t block : {1, 7, 4096}) EXPECT_EQ(EncodeInBlocks(k, pcm, block), ref) << "block " << block;

        const std::vector<int16_t> dec = DecodeInBlocks(k, ref, 100000);
        // Every whole code comes back: the samples and at most the padding.
        ASSERT_EQ(dec.size(), ref.size() * 8 / k.width);
        ASSERT_GE(dec.size(), pcm.size());
        for (size_t block : {2, 7, 4096}) EXPECT_EQ(DecodeInBlocks(k, ref, block), dec) << "block " << block;
    }
}

TEST(AdpcmPacking, BlocksLargerThanTheEnginesSlicesGiveTheSameStream) {
    // The engine works a call through in slices of 65536 samples or bytes;
    // a slice edge falls inside a code group for widths 3 and 5.
    const std::vector<int16_t> pcm = Speech(140001);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> ref = EncodeInBlocks(k, pcm, 4096);
        EXPECT_EQ(EncodeInBlocks(k, pcm, pcm.size()), ref);
        EXPECT_EQ(DecodeInBlocks(k, ref, ref.size()), DecodeInBlocks(k, ref, 4096));
    }
}

TEST(AdpcmPacking, SpeechRoundTripSnrPerWidth) {
    struct Row {
        const char* kind;
        double minSnr;
    };
    const std::vector<int16_t> pcm = Speech(8000 * 4);
    const Row rows[] = {{"G.726/2", 10}, {"G.726/3", 18}, {"G.726/4", 24}, {"G.726/5", 30}, {"VOX", 15}};
    for (const Row& row : rows) {
        const Kind& k = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                      [&](const Kind& x) { return std::string(x.name) == row.kind; });
        std::vector<int16_t> dec = DecodeInBlocks(k, EncodeInBlocks(k, pcm, 4096), 4096);
        ASSERT_GE(dec.size(), pcm.size());
        dec.resize(pcm.size());
        const double snr = SnrDb(pcm, dec);
        std::printf("%-8s SNR %.2f dB\n", row.kind, snr);
        EXPECT_GE(snr, row.minSnr) << row.kind;
    }
}

// Groups and remainders in one Encode call of the pipeline.
TEST(AdpcmPacking, EncodeCodesWholeBytesAndCarriesTheRest) {
    struct Row {
        int32_t codec, width, values, bytes, carried;
    };
    const Row rows[] = {
        {kCodecG726, 3, 50, 18, 2},  // 48 values: two groups of 24
        {kCodecG726, 3, 23, 0, 23}, {kCodecG726, 5, 41, 25, 1},
        {kCodecG721, 4, 5, 2, 1},  // the fifth value waits instead of being lost
        {kCodecG726, 2, 7, 1, 3},   {kCodecG726, 2, 8, 2, 0},
        {kCodecVox, 4, 3, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "codec " << r.codec << " width " << r.width << " values " << r.values);
        FormatSelections cFormats;
        CCompress c(cFormats);
        cFormats.SetG721(8000);
        cFormats.SetG726(8000, r.width);
        cFormats.SetVox(8000);
        ASSERT_TRUE(c.Init(r.codec, 8000, 1));
        std::vector<int16_t> pcm(r.values, 1200);
        std::vector<uint8_t> coded;
        CVectorSink<uint8_t> out(coded);
        EXPECT_EQ(c.Encode(pcm.data(), r.values, out), r.values - r.carried);
        EXPECT_EQ(out.Size(), r.bytes);
        EXPECT_EQ(c.CarriedCount(), r.carried);
    }
}

TEST(AdpcmPacking, FifthFourBitCodeIsCarriedNotDropped) {
    // Five 4-bit values used to give two bytes and lose the fifth code; now
    // it waits and goes out with the next value. Codes are packed least
    // significant bit first.
    const std::vector<int16_t> pcm = {0, 1000, -3000, 500, 7000, -7000};
    CG72x ref;
    ref.Reset();
    std::vector<int> codes;
    for (int16_t s : pcm) codes.push_back(ref.Encode4Bit(s));

    CZanthe2 e;
    Select(e, kKinds[0]);
    e.InitEncoder(G721);
    auto first = e.EncodeArray(std::span<const int16_t>(pcm.data(), 5));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], codes[0] | (codes[1] << 4));
    EXPECT_EQ(first[1], codes[2] | (codes[3] << 4));
    auto second = e.EncodeArray(std::span<const int16_t>(pcm.data() + 5, 1));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], codes[4] | (codes[5] << 4));
    EXPECT_TRUE(e.EncodeArray({}).empty());  // nothing left to flush
}

TEST(AdpcmPacking, EndOfStreamCodesTheCarriedValuesPaddedWithSilence) {
    struct Row {
        int32_t type, width, values, bytes, decoded;
    };
    // Bytes: every carried value coded, the last byte filled with the codes
    // of zero samples; decoded: every whole code, the padding included.
    const Row rows[] = {{G721, 4, 5, 3, 6}, {G723, 3, 1, 1, 2},    {G723, 5, 2, 2, 3},
                        {G726, 2, 3, 1, 4}, {G726, 5, 39, 25, 40}, {VOX, 4, 3, 2, 4}};
    const std::vector<int16_t> pcm = Speech(600);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " width " << r.width);
        const Kind k{"", r.type, r.width};
        CZanthe2 e;
        Select(e, k);
        e.InitEncoder(r.type);
        std::vector<int16_t> in(pcm.begin() + 200, pcm.begin() + 200 + r.values);
        auto bytes = e.EncodeArray(in);
        auto tail = e.EncodeArray({});
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        ASSERT_EQ(static_cast<int32_t>(bytes.size()), r.bytes);

        // The reference: the values and then zero samples, one code each.
        std::vector<int16_t> refIn = in;
        refIn.resize(r.decoded, 0);
        std::vector<int16_t> ref;
        CG72x enc, dec;
        CVox venc, vdec;
        enc.Reset();
        dec.Reset();
        for (int16_t s : refIn) {
            if (r.type == VOX) {
                ref.push_back(static_cast<int16_t>(
                    vdec.DecodeNibble(venc.EncodeSample(static_cast<int16_t>(s / 16))) * 16));
            } else if (r.width == 2) {
                ref.push_back(static_cast<int16_t>(dec.Decode2Bit(enc.Encode2Bit(s))));
            } else if (r.width == 3) {
                ref.push_back(static_cast<int16_t>(dec.Decode3Bit(enc.Encode3Bit(s))));
            } else if (r.width == 4) {
                ref.push_back(static_cast<int16_t>(dec.Decode4Bit(enc.Encode4Bit(s))));
            } else {
                ref.push_back(static_cast<int16_t>(dec.Decode5Bit(enc.Encode5Bit(s))));
            }
        }

        e.InitDecoder(r.type);
        std::vector<int16_t> out;
        if (!bytes.empty()) out = e.DecodeArray(bytes);
        auto rest = e.DecodeArray(std::span<const uint8_t>());
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(out, ref);
    }
}

TEST(AdpcmPacking, ThreeBitCodesCrossByteBoundaries) {
    // 0xD1 0x0C: bits 0-2 = 1, 3-5 = 2, 6-8 = 3 (across the bytes), 9-11 = 6.
    std::vector<uint8_t> group(48, 0);
    group[0] = 0xD1;
    group[1] = 0x0C;
    CG72x ref;
    ref.Reset();
    std::vector<int16_t> expect;
    for (int code : {1, 2, 3, 6}) expect.push_back(static_cast<int16_t>(ref.Decode3Bit(code)));

    CZanthe2 e;
    Select(e, {"G.723/3", G723, 3});
    e.InitDecoder(G723);
    auto out = e.DecodeArray(group);
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), expect);
}

TEST(AdpcmPacking, DecodeTakesWholeGroupsAndLeavesTheRest) {
    struct Row {
        int32_t width, n, consumed, samples;
    };
    const Row rows[] = {
        {4, 100, 64, 128}, {4, 63, 0, 0}, {3, 50, 48, 128}, {5, 160, 160, 256}, {2, 31, 0, 0}};
    for (const Row& r : rows) {
        FormatSelections dFormats;
        CDecompress d(dFormats);
        dFormats.SetG726(8000, r.width);
        ASSERT_TRUE(d.Init(kCodecG726, 8000, 1));
        std::vector<uint8_t> in(r.n, 0x5A);
        std::vector<int16_t> pcm;
        CVectorSink<int16_t> out(pcm);
        EXPECT_EQ(d.Decode(in.data(), r.n, out), r.consumed) << r.width << " " << r.n;
        EXPECT_EQ(out.Size(), 2 * r.samples) << r.width << " " << r.n;
    }
}

TEST(AdpcmPacking, VoxNibblesHighFirst) {
    // 100 and -100 enter as 6 and -6: codes 1 and 11.
    CZanthe2 e;
    Select(e, kKinds[7]);
    e.InitEncoder(VOX);
    const std::vector<int16_t> pcm = {100, -100};
    EXPECT_EQ(e.EncodeArray(pcm), std::vector<uint8_t>{0x1B});

    // 0x80 decodes nibble 8, then nibble 0, times 16.
    CVox ref;
    ref.Reset();
    const int16_t a = static_cast<int16_t>(ref.DecodeNibble(8) * 16);
    const int16_t b = static_cast<int16_t>(ref.DecodeNibble(0) * 16);
    e.InitDecoder(VOX);
    const std::vector<uint8_t> in = {0x80, 0x80};
    auto out = e.DecodeArray(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(out[0], -32);

    FormatSelections cFormats;

    CCompress c(cFormats);
    cFormats.SetVox(8000);
    ASSERT_TRUE(c.Init(kCodecVox, 8000, 1));
    EXPECT_EQ(c.GetOutputSize(1000), 250);
}

TEST(AdpcmPacking, SameStreamAfterANewInit) {
    const std::vector<int16_t> pcm = Speech(3001);
    for (const Kind& k : kKinds) {
        CZanthe2 e;
        Select(e, k);
        std::vector<uint8_t> runs[2];
        for (auto& run : runs) {
            e.InitEncoder(k.type);
            run = e.EncodeArray(pcm);
            auto tail = e.EncodeArray({});
            run.insert(run.end(), tail.begin(), tail.end());
        }
        EXPECT_EQ(runs[0], runs[1]) << k.name;
    }
}

TEST(AdpcmPacking, SelectionsWithoutACoderFailSetUp) {
    struct Row {
        int32_t type, rate, width;
    };
    // Widths without a coder and rates nothing can run at leave the engine
    // not ready instead of taking bytes and giving nothing.
    const Row rows[] = {{G723, 8000, 4},  {G723, 8000, 2}, {G726, 8000, 6}, {G726, 8000, 1},
                        {G726, 8000, -3}, {G721, 0, 4},    {VOX, -8000, 4}};
    for (const Row& r : rows) {
        CZanthe2 e;
        Select(e, {"", r.type, r.width}, r.rate);
        e.SetFormatArray(8000, MONO);
        e.InitEncoder(r.type);
        e.InitDecoder(r.type);
        const std::vector<int16_t> pcm(256, 1000);
        const std::vector<uint8_t> bytes(256, 0x33);
        EXPECT_TRUE(e.EncodeArray(pcm).empty()) << r.type << " " << r.width;
        EXPECT_TRUE(e.DecodeArray(bytes).empty()) << r.type << " " << r.width;
    }
}

}  // namespace
}  // namespace qel
