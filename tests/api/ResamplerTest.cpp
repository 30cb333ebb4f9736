// The engine's choice of rate converter: the property on each surface, and
// the band-limited converter in both pipelines (streams cut anywhere, the
// converter's last samples at the end of a stream and where a decoded
// stream changes its format).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "com/DispatchTestSupport.h"
#include "pipeline/SoxrConvert.h"
#include "qelzanthe2/Zanthe2.h"
#include "qelzanthe2/qelzanthe2_c.h"

namespace qel {
namespace {

std::vector<int16_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(-20000, 20000);
    std::vector<int16_t> s(n);
    for (auto& x : s) x = static_cast<int16_t>(v(rng));
    return s;
}

// The band-limited converter alone over a whole stream, in one block.
std::vector<int16_t> Reference(int32_t recipe, int32_t from, int16_t fromChannels, int32_t to,
                               int16_t toChannels, const std::vector<int16_t>& in) {
    CSoxrConvert c(recipe);
    c.SetSourceFormat(from, fromChannels, 16);
    c.SetTargetFormat(to, toChannels, 16);
    c.Prepare();
    const auto bytes = static_cast<int32_t>(in.size() * 2);
    std::vector<uint8_t> out(static_cast<size_t>(c.GetOutputSize(bytes)) + 2048);
    int32_t a = 0, b = 0;
    c.Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), bytes, a,
              static_cast<int32_t>(out.size()));
    std::vector<uint8_t> tail(static_cast<size_t>(c.GetOutputSize(0)) + 16);
    c.Convert(nullptr, tail.data(), 0, b, static_cast<int32_t>(tail.size()));
    std::vector<int16_t> r(static_cast<size_t>(a + b) / 2);
    std::memcpy(r.data(), out.data(), static_cast<size_t>(a));
    std::memcpy(reinterpret_cast<uint8_t*>(r.data()) + a, tail.data(), static_cast<size_t>(b));
    return r;
}

// Random block lengths in [1, top].
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t top) {
    std::vector<size_t> cuts(64);
    for (auto& c : cuts) c = 1 + rng() % top;
    return cuts;
}

template <class T>
std::span<const T> Piece(const std::vector<T>& v, size_t& at, size_t n) {
    n = std::min(n, v.size() - at);
    const std::span<const T> s(v.data() + at, n);
    at += n;
    return s;
}

// Encodes `pcm` in blocks of `cuts` (repeating), then ends the stream.
std::vector<uint8_t> Encode(CZanthe2& e, const std::vector<int16_t>& pcm, const std::vector<size_t>& cuts) {
    std::vector<uint8_t> out;
    for (size_t at = 0, k = 0; at < pcm.size(); ++k) {
        const std::vector<uint8_t> b = e.EncodeArray(Piece(pcm, at, cuts[k % cuts.size()]));
        out.insert(out.end(), b.begin(), b.end());
    }
    const std::vector<uint8_t> b = e.EncodeArray({});
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<int16_t> Decode(CZanthe2& e, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts) {
    std::vector<int16_t> out;
    for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const size_t n = std::max<size_t>(cuts[k % cuts.size()], 1);
        const std::vector<int16_t> b = e.DecodeArray(Piece(bytes, at, n));
        out.insert(out.end(), b.begin(), b.end());
    }
    const std::vector<int16_t> b = e.DecodeArray(std::span<const uint8_t>());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<uint8_t> AsBytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

TEST(Resampler, PropertyOnEverySurfaceRefusesUnknownConverters) {
    // Band-limited unless asked otherwise.
    CZanthe2 e;
    EXPECT_EQ(e.Resampler(), RS_HIGH);
    EXPECT_TRUE(e.SetResampler(RS_VERY_HIGH));
    for (const int32_t bad : {-1, 3, 100}) EXPECT_FALSE(e.SetResampler(bad)) << bad;
    EXPECT_EQ(e.Resampler(), RS_VERY_HIGH);

    // Automation: a read-write member of its own; a refused value is an
    // error, not a silent success.
    ComPtr<IDispatch> engine = test::NewEngine();
    EXPECT_EQ(test::IdOf(engine.get(), u"Resampler"), 40);
    EXPECT_EQ(test::Get(engine.get(), u"Resampler").v.lVal, RS_HIGH);
    EXPECT_EQ(test::Put(engine.get(), u"Resampler", test::CVariant::I4(RS_CLASSIC)), S_OK);
    EXPECT_EQ(test::EngineBehind(engine.get()).Resampler(), RS_CLASSIC);
    EXPECT_EQ(test::Put(engine.get(), u"Resampler", test::CVariant::I4(7)), E_INVALIDARG);
    EXPECT_EQ(test::Get(engine.get(), u"Resampler").v.lVal, RS_CLASSIC);

    // The C interface reaches it by name.
    qz_object* obj = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &obj), S_OK);
    const char* names[] = {"resampler"};
    int32_t id = 0;
    ASSERT_EQ(qz_get_ids(obj, names, 1, &id), S_OK);
    qz_value value{};
    value.type = QZ_INT;
    value.i = QZ_RS_VERY_HIGH;
    EXPECT_EQ(qz_invoke(obj, id, QZ_PROPERTYPUT, &value, 1, nullptr, 0, nullptr, nullptr), S_OK);
    value.i = -1;
    EXPECT_EQ(qz_invoke(obj, id, QZ_PROPERTYPUT, &value, 1, nullptr, 0, nullptr, nullptr), E_INVALIDARG);
    qz_value r{};
    ASSERT_EQ(qz_invoke(obj, id, QZ_PROPERTYGET, nullptr, 0, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.type, QZ_INT);
    EXPECT_EQ(r.i, RS_VERY_HIGH);
    qz_release(obj);
}

TEST(Resampler, BothDirectionsGiveTheConvertersStreamWhereverTheBlocksFall) {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    for (const int32_t recipe : {RS_HIGH, RS_VERY_HIGH}) {
        // Encoding PCM: 44100 Hz stereo arrays into 8000 Hz mono, blocks
        // that end inside a stereo frame included.
        const std::vector<int16_t> host = Noise(2 * 20000, 1);
        const std::vector<int16_t> want = Reference(recipe, 44100, 2, 8000, 1, host);
        EXPECT_EQ(want.size(), 3628u);  // round(20000 * 8000 / 44100)
        for (const auto& cuts :
             {std::vector<size_t>{host.size()}, std::vector<size_t>{1}, RandomCuts(rng, 5000)}) {
            CZanthe2 e;
            e.SetFormatArray(44100, 2);
            ASSERT_TRUE(e.SetResampler(recipe));
            e.SetFormatPCM(8000, 1, 16);
            e.InitEncoder(WAV);
            ASSERT_TRUE(e.EncoderReady());
            EXPECT_EQ(Encode(e, host, cuts), AsBytes(want))
                << "recipe " << recipe << ", first cut " << cuts[0];
        }
        // Decoding PCM: 8000 Hz mono bytes into 44100 Hz stereo arrays.
        const std::vector<int16_t> coded = Noise(7000, 2);
        const std::vector<int16_t> up = Reference(recipe, 8000, 1, 44100, 2, coded);
        EXPECT_EQ(up.size(), 2u * 38588);  // round(7000 * 44100 / 8000)
        for (const auto& cuts :
             {std::vector<size_t>{coded.size() * 2}, std::vector<size_t>{3}, RandomCuts(rng, 3000)}) {
            CZanthe2 e;
            e.SetFormatArray(44100, 2);
            e.SetResampler(recipe);
            e.SetFormatPCM(8000, 1, 16);
            e.InitDecoder(WAV);
            ASSERT_TRUE(e.DecoderReady());
            EXPECT_EQ(Decode(e, AsBytes(coded), cuts), up)
                << "recipe " << recipe << ", first cut " << cuts[0];
        }
    }
}

TEST(Resampler, ACodecGetsTheConvertersLastSamples) {
    // 44100 Hz arrays into G.726 at 8000 Hz: the same bytes as G.726 coding
    // the converted stream with no conversion at all, the samples the
    // converter gives only at the end of the stream included.
    const std::vector<int16_t> host = Noise(30011, 3);
    const std::vector<int16_t> converted = Reference(RS_HIGH, 44100, 1, 8000, 1, host);
    CZanthe2 plain;
    plain.SetFormatArray(8000, 1);
    plain.SetFormatG726(8000, 4);
    plain.InitEncoder(G726);
    const std::vector<uint8_t> want = Encode(plain, converted, {converted.size()});

    CZanthe2 e;
    e.SetFormatArray(44100, 1);
    e.SetResampler(RS_HIGH);
    e.SetFormatG726(8000, 4);
    e.InitEncoder(G726);
    EXPECT_EQ(Encode(e, host, {4096}), want);
    // A second stream: as the codec goes on without conversion.
    EXPECT_EQ(Encode(e, host, {777}), Encode(plain, converted, {converted.size()}));
}

TEST(Resampler, ADecodedStreamThatChangesRateEndsEachPartWhole) {
    // Layer II at 24000 Hz, then at 16000 Hz, decoded to 44100 Hz: each part
    // converted as a stream of its own, the first one's last samples kept.
    const auto mp2 = [](int32_t rate) {
        CZanthe2 e;
        e.SetFormatArray(rate, 1);
        e.SetFormatMP2(rate, 64, 1);
        e.InitEncoder(MP2);
        std::vector<int16_t> tone(12 * 1152);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
        return Encode(e, tone, {tone.size()});
    };
    const std::vector<uint8_t> a = mp2(24000), b = mp2(16000);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto decode = [](const std::vector<uint8_t>& s, const std::vector<size_t>& cuts) {
        CZanthe2 e;
        e.SetFormatArray(44100, 1);
        e.SetResampler(RS_HIGH);
        e.InitDecoder(MP2);
        return Decode(e, s, cuts);
    };
    std::vector<int16_t> want = decode(a, {a.size()});
    const std::vector<int16_t> second = decode(b, {b.size()});
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const size_t first = want.size();
    want.insert(want.end(), second.begin(), second.end());
    // round(N * 44100 / 24000) for the N samples of the first stream.
    CZanthe2 native;
    native.SetFormatArray(24000, 1);
    native.InitDecoder(MP2);
    EXPECT_EQ(first, (Decode(native, a, {a.size()}).size() * 2 * 44100 + 24000) / 48000);
    // The first part comes out whole, its converter's last samples in place
    // before the second part starts; the second part has its own length.
    // (Its first samples differ from a decoding of it alone: the decoder's
    // synthesis carries over the junction.)
    for (const auto& cuts : {std::vector<size_t>{both.size()}, std::vector<size_t>{1000}}) {
        const std::vector<int16_t> got = decode(both, cuts);
        ASSERT_EQ(got.size(), want.size()) << "first cut " << cuts[0];
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(first), got.begin()))
            << "first cut " << cuts[0];
    }
}

}  // namespace
}  // namespace qel
