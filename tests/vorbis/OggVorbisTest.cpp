// Ogg Vorbis through the engine and through the adapter: stream framing,
// round trips, block-cut independence, stream ends, bad input.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OggPages.h"
#include "pipeline/Compress.h"
#include "pipeline/Decompress.h"
#include "pipeline/PcmConvert.h"
#include "qelzanthe2/Zanthe2.h"
#include "vorbis/OggVorbis.h"

namespace qel {
namespace {

using test::OggPage;

struct OggSettings {
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t nominal = 128;  // kbit/s
    int32_t minimum = 0;
    int32_t maximum = 0;
    int16_t quality = -1;  // thousandths; -1: managed bit rate
};

std::vector<int16_t> Tone(int32_t rate, int32_t channels, int32_t frames, double hz = 440.0, double amp = 8000.0) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * (c + 1) * i / rate)));
    return pcm;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& b) { to.insert(to.end(), b.begin(), b.end()); }
void Append(std::vector<int16_t>& to, const std::vector<int16_t>& b) { to.insert(to.end(), b.begin(), b.end()); }

// Several blocks through the engine, then the empty call. `calls` receives
// each call's output.
std::vector<uint8_t> EncodeStream(const OggSettings& s, const std::vector<int16_t>& pcm, size_t blockFrames,
                                  std::vector<std::vector<uint8_t>>* calls = nullptr) {
    CZanthe2 engine;
    engine.SetFormatArray(s.rate, s.channels);
    engine.SetFormatOggVorbis(s.rate, s.channels, s.nominal, s.minimum, s.maximum, s.quality);
    EXPECT_EQ(engine.InitEncoder(OGG), 1024);
    std::vector<uint8_t> stream;
    const size_t block = blockFrames * static_cast<size_t>(s.channels);
    for (size_t pos = 0; pos < pcm.size(); pos += block) {
        const auto out = engine.EncodeArray(
            std::span<const int16_t>(pcm.data() + pos, std::min(block, pcm.size() - pos)));
        if (calls) calls->push_back(out);
        Append(stream, out);
    }
    const auto last = engine.EncodeArray(std::span<const int16_t>());
    if (calls) calls->push_back(last);
    Append(stream, last);
    return stream;
}

// Blocks of `cut` bytes, then the end-of-stream call. A last block of one
// byte would be a flush request, so it joins the block before it.
std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& bytes, size_t cut, int32_t rate, int32_t channels) {
    CZanthe2 engine;
    engine.SetFormatArray(rate, channels);
    engine.InitDecoder(OGG);
    std::vector<int16_t> pcm;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t len = std::min(cut, bytes.size() - pos);
        if (bytes.size() - pos - len == 1) ++len;
        Append(pcm, engine.DecodeArray(std::span<const uint8_t>(bytes.data() + pos, len)));
        pos += len;
    }
    Append(pcm, engine.DecodeArray(std::span<const uint8_t>()));
    return pcm;
}

// Signal to error ratio in dB over the frames away from both ends.
double Snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int32_t channels) {
    const size_t edge = 2048 * static_cast<size_t>(channels);
    double signal = 0, noise = 0;
    for (size_t i = edge; i + edge < in.size() && i < out.size(); ++i) {
        signal += static_cast<double>(in[i]) * in[i];
        noise += (static_cast<double>(in[i]) - out[i]) * (static_cast<double>(in[i]) - out[i]);
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// One engine stream of a tone, made once for the tests that only read it.
const std::vector<uint8_t>& StereoStream() {
    static const std::vector<uint8_t> stream = EncodeStream(OggSettings{}, Tone(44100, 2, 3 * 44100 + 77), 4410);
    return stream;
}
constexpr int32_t kStereoFrames = 3 * 44100 + 77;

std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

// ---------------------------------------------------------------- framing --

TEST(OggVorbisStream, EngineOutputIsOneValidStream) {
    std::vector<std::vector<uint8_t>> calls;
    const auto pcm = Tone(44100, 2, kStereoFrames);
    const auto stream = EncodeStream(OggSettings{}, pcm, 4410, &calls);

    size_t rest = 1;
    const std::vector<OggPage> pages = test::ParsePages(stream, &rest);
    EXPECT_EQ(rest, 0u) << "bytes that are not whole pages";
    ASSERT_GE(pages.size(), 4u);
    int eosPages = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(pages[i].crcOk);
        EXPECT_EQ(pages[i].serial, 55555u);
        EXPECT_EQ(pages[i].sequence, i);
        EXPECT_EQ((pages[i].type & 2) != 0, i == 0) << "beginning-of-stream flag";
        eosPages += (pages[i].type & 4) != 0;
    }
    EXPECT_EQ(eosPages, 1);
    EXPECT_TRUE(pages.back().type & 4) << "the end-of-stream page is the last one";
    EXPECT_EQ(pages.back().granule, kStereoFrames);

    // The identification packet alone on the first page, then comment and
    // setup, and the first audio packet on a page of its own.
    ASSERT_EQ(test::Packets(pages, 0, 1).size(), 1u);
    const auto ident = test::Packets(pages, 0, 1)[0];
    EXPECT_EQ(Text(ident, 0, 7), "\x01vorbis");
    EXPECT_EQ(test::Le32(&ident[12]), 44100u);
    EXPECT_EQ(ident[11], 2);
    size_t headerPages = 1;
    while (test::Packets(pages, 1, headerPages + 1).size() < 2) ++headerPages;
    const auto headers = test::Packets(pages, 1, headerPages + 1);
    ASSERT_EQ(headers.size(), 2u) << "an audio packet shares the last header page";
    EXPECT_EQ(pages[headerPages].granule, 0);
    const auto& comment = headers[0];
    EXPECT_EQ(Text(comment, 0, 7), "\x03vorbis");
    const uint32_t vendorLen = test::Le32(&comment[7]);
    ASSERT_LT(11 + vendorLen + 4, comment.size());
    EXPECT_EQ(test::Le32(&comment[11 + vendorLen]), 1u) << "exactly one user comment";
    const uint32_t len = test::Le32(&comment[15 + vendorLen]);
    EXPECT_EQ(Text(comment, 19 + vendorLen, len), "ENCODER=Qel");
    EXPECT_EQ(Text(headers[1], 0, 7), "\x05vorbis");

    // The first call hands out the headers; the last page comes with the
    // empty call and with no other call.
    ASSERT_GE(calls.front().size(), 4u);
    EXPECT_EQ(Text(calls.front(), 0, 4), "OggS");
    const auto lastPages = test::ParsePages(calls.back());
    ASSERT_FALSE(lastPages.empty());
    EXPECT_TRUE(lastPages.back().type & 4);
    for (size_t c = 0; c + 1 < calls.size(); ++c)
        for (const OggPage& p : test::ParsePages(calls[c])) EXPECT_FALSE(p.type & 4) << "call " << c;
}

TEST(OggVorbisStream, FirstOutputHoldsTheHeadersEvenForATinyBlock) {
    CZanthe2 engine;
    engine.SetFormatOggVorbis();
    engine.InitEncoder(OGG);
    const std::vector<int16_t> few(20, 100);
    const auto first = engine.EncodeArray(few);
    const auto pages = test::ParsePages(first);
    ASSERT_GE(pages.size(), 2u);
    EXPECT_TRUE(pages[0].type & 2);
    EXPECT_EQ(test::Packets(pages, 0, pages.size()).size(), 3u) << "three header packets and no audio yet";
    EXPECT_TRUE(engine.EncodeArray(few).empty()) << "a short block fills no page";
    const auto end = engine.EncodeArray(std::span<const int16_t>());
    const auto endPages = test::ParsePages(end);
    ASSERT_FALSE(endPages.empty());
    EXPECT_TRUE(endPages.back().type & 4);
    EXPECT_EQ(endPages.back().granule, 20);  // 2 × 10 stereo frames
}

// libvorbis's analysis depends on where the handed-in chunks end; the
// adapter hands in whole chunks only, so the host's cuts change nothing.
TEST(OggVorbisStream, SameBytesWhateverTheBlockCuts) {
    const auto pcm = Tone(22050, 2, 11025 + 333);
    const OggSettings s{22050, 2, 0, 0, 0, 400};
    const auto reference = EncodeStream(s, pcm, pcm.size());
    for (size_t frames : {size_t{1}, size_t{7}, size_t{1023}, size_t{1025}, size_t{4410}}) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(EncodeStream(s, pcm, frames), reference);
    }
}

// ------------------------------------------------------------- round trip --

struct RoundTripRow {
    const char* name;
    OggSettings settings;
    double minSnr;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class OggRoundTrip : public testing::TestWithParam<RoundTripRow> {};

// Every frame comes back: libvorbis trims the last block to the granule
// position of the end-of-stream page, and its decoder starts at the first
// input frame, so the codec adds no padding at either end.
TEST_P(OggRoundTrip, GivesBackEveryFrameWithTheToneIntact) {
    const RoundTripRow& row = GetParam();
    const OggSettings& s = row.settings;
    const int32_t frames = 2 * s.rate + 311;
    const auto pcm = Tone(s.rate, s.channels, frames);
    const auto stream = EncodeStream(s, pcm, 3000);
    const auto out = DecodeStream(stream, stream.size(), s.rate, s.channels);
    ASSERT_EQ(out.size(), pcm.size());
    const double snr = Snr(pcm, out, s.channels);
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("[ %s ] %zu bytes, SNR %.1f dB\n", row.name, stream.size(), snr);
    EXPECT_GE(snr, row.minSnr);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OggRoundTrip,
    testing::Values(RoundTripRow{"stereo44100managed128", {44100, 2, 128, 0, 0, -1}, 36.0},
                    RoundTripRow{"stereo48000managed96to160", {48000, 2, 128, 96, 160, -1}, 35.0},
                    RoundTripRow{"mono22050quality400", {22050, 1, 0, 0, 0, 400}, 36.0},
                    RoundTripRow{"mono8000managed24", {8000, 1, 24, 8, 24, -1}, 38.0},
                    RoundTripRow{"stereo32000quality0", {32000, 2, 0, 0, 0, 0}, 28.0},
                    RoundTripRow{"stereo96000quality500", {96000, 2, 0, 0, 0, 500}, 35.0},
                    RoundTripRow{"mono6000quality400", {6000, 1, 0, 0, 0, 400}, 30.0}),
    [](const testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.name); });

TEST(OggVorbisDecode, SameSamplesWhateverTheBlockCuts) {
    const auto& stream = StereoStream();
    const auto whole = DecodeStream(stream, stream.size(), 44100, 2);
    ASSERT_EQ(whole.size(), size_t{kStereoFrames} * 2);
    // 2 and 100 bytes: the first blocks end inside the header pages.
    for (size_t cut : {size_t{2}, size_t{100}, size_t{4096}, size_t{4097}, size_t{70000}}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(DecodeStream(stream, cut, 44100, 2), whole);
    }
}

// The flush used to hand the decoder no bytes, so the pages behind the last
// whole 4096-byte piece (the end of every stream) were never decoded.
TEST(OggVorbisDecode, EndOfStreamCallDecodesTheCarriedBytes) {
    const auto& stream = StereoStream();
    CZanthe2 engine;
    engine.InitDecoder(OGG);
    const auto body = engine.DecodeArray(stream);
    EXPECT_LT(body.size(), size_t{kStereoFrames} * 2) << "the stream's last bytes wait for the end call";
    const auto tail = engine.DecodeArray(std::span<const uint8_t>());
    EXPECT_EQ(body.size() + tail.size(), size_t{kStereoFrames} * 2);
    EXPECT_TRUE(engine.DecodeArray(std::span<const uint8_t>()).empty()) << "a second end call has nothing left";
}

// A minute of silence decodes to far more than 40 output bytes per input
// byte; the output blocks grow instead of being overrun or cut short.
TEST(OggVorbisDecode, HighlyCompressedStreamDecodesWhole) {
    const OggSettings s{48000, 2, 0, 0, 0, 0};
    const int32_t frames = 60 * 48000;
    const std::vector<int16_t> silence(static_cast<size_t>(frames) * 2, 0);
    const auto stream = EncodeStream(s, silence, 48000);
    const double ratio = double(frames) * 4 / double(stream.size());
    std::printf("%zu bytes for a minute of silence: %.0f PCM bytes per byte\n", stream.size(), ratio);
    EXPECT_GT(ratio, 400.0);
    const auto out = DecodeStream(stream, stream.size(), 48000, 2);
    EXPECT_EQ(out.size(), silence.size());
}

// ------------------------------------------------------------- bad input --

TEST(OggVorbisDecode, RandomBytesGiveNothing) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<uint8_t> noise(50000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (size_t cut : {size_t{3}, size_t{1000}, noise.size()}) EXPECT_TRUE(DecodeStream(noise, cut, 44100, 2).empty());
    // With the capture pattern sprinkled in, pages start but never check out.
    for (size_t i = 0; i + 4 < noise.size(); i += 997) std::memcpy(&noise[i], "OggS", 4);
    EXPECT_TRUE(DecodeStream(noise, 4096, 44100, 2).empty());
}

// Bytes in front of the first page used to be kept by the engine for ever
// (nothing was consumed until the headers were read), so a stream behind
// more than one piece of junk never decoded and the carry-over grew.
TEST(OggVorbisDecode, JunkBeforeTheStreamIsSkipped) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(20000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Append(bytes, StereoStream());
    EXPECT_EQ(DecodeStream(bytes, 1000, 44100, 2), DecodeStream(StereoStream(), 1000, 44100, 2));
}

TEST(OggVorbisDecode, TruncatedStreamGivesAPrefix) {
    const auto& stream = StereoStream();
    const auto whole = DecodeStream(stream, stream.size(), 44100, 2);
    for (size_t keep : {size_t{30}, size_t{4000}, stream.size() / 2, stream.size() - 10}) {
        SCOPED_TRACE(keep);
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(keep));
        const auto out = DecodeStream(cut, 1000, 44100, 2);
        ASSERT_LE(out.size(), whole.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
        if (keep > stream.size() / 4) {
            EXPECT_GT(out.size(), 0u);
        }
    }
}

TEST(OggVorbisDecode, CorruptHeadersGiveNothing) {
    const auto pages = test::ParsePages(StereoStream());
    struct Row {
        const char* name;
        size_t page;
        size_t at;  // offset into the page body
        uint8_t mask;
        bool fixCrc;
    };
    const Row rows[] = {
        {"identification magic", 0, 3, 0x5A, true},
        {"identification channels 0", 0, 11, 0x02, true},
        {"comment magic", 1, 1, 0x5A, true},
        {"setup codebook sync", 1, 0, 0x5A, true},  // found below
        {"identification, CRC left broken", 0, 20, 0x5A, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<OggPage> bad = pages;
        OggPage& p = bad[row.page];
        size_t at = row.at;
        if (std::string(row.name).find("setup") != std::string::npos) {
            const std::string body(p.body.begin(), p.body.end());
            at = body.find("BCV");  // the first codebook of the setup header
            ASSERT_NE(at, std::string::npos);
        }
        p.body[at] ^= row.mask;
        std::vector<uint8_t> bytes = test::WritePages(bad);
        if (!row.fixCrc) {
            bytes = test::WritePages(pages);
            bytes[27 + 1 + row.at] ^= row.mask;
        }
        EXPECT_TRUE(DecodeStream(bytes, bytes.size(), 44100, 2).empty());
        EXPECT_TRUE(DecodeStream(bytes, 100, 44100, 2).empty());
    }
}

// A stream whose identification header gives a rate outside the engine's
// range is refused like a damaged one: a 3 KB file that said 1 Hz used to
// decode to 705 MB through the converter, and 2^31 - 1 Hz to constant
// garbage. Nothing comes out, whatever the cuts, and the engine says why.
TEST(OggVorbisDecode, RatesOutsideTheEnginesRangeAreRefused) {
    const auto pages = test::ParsePages(StereoStream());
    for (uint32_t rate : {1u, 999u, 768001u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(rate);
        std::vector<OggPage> bad = pages;
        test::PutLe(bad[0].body, 12, rate, 4);  // after packet type, "vorbis", version, channels
        const std::vector<uint8_t> bytes = test::WritePages(bad);
        for (size_t cut : {bytes.size(), size_t{100}}) {
            CZanthe2 e;
            e.SetFormatArray(44100, 2);
            e.InitDecoder(OGG);
            size_t samples = 0;
            for (size_t at = 0; at < bytes.size(); at += cut)
                samples += e.DecodeArray(std::span<const uint8_t>(bytes.data() + at, std::min(cut, bytes.size() - at)))
                               .size();
            samples += e.DecodeArray(std::span<const uint8_t>()).size();
            EXPECT_EQ(samples, 0u) << "blocks of " << cut;
            EXPECT_NE(e.DecoderRefusal().find(std::to_string(rate) + " Hz"), std::string::npos) << e.DecoderRefusal();
            // A new stream starts afresh.
            e.InitDecoder(OGG);
            EXPECT_EQ(e.DecoderRefusal(), "");
            EXPECT_FALSE(e.DecodeArray(StereoStream()).empty());
        }
    }
}

// A second stream chained behind the first (another serial, or the same one)
// used to be dropped silently. Now it follows the first, converted from its
// own rate and channel count, whatever the block cuts; a first stream cut
// short before its last page still gives way to the next.
TEST(OggVorbisDecode, ChainedStreamsDecodeOneAfterAnother) {
    const auto& first = StereoStream();
    const auto firstPcm = DecodeStream(first, first.size(), 44100, 2);
    const auto second = EncodeStream(OggSettings{22050, 1, 0, 0, 0, 300}, Tone(22050, 1, 30000, 1000), 5000);
    const auto secondPcm = DecodeStream(second, second.size(), 44100, 2);
    ASSERT_NEAR(static_cast<double>(secondPcm.size()), 2 * 2 * 30000, 2 * 200);
    std::vector<OggPage> renumbered = test::ParsePages(second);
    for (OggPage& p : renumbered) p.serial = 1234;
    for (const auto& link : {second, test::WritePages(renumbered)}) {
        std::vector<uint8_t> chain = first;
        Append(chain, link);
        for (size_t cut : {size_t{100}, size_t{4096}, chain.size()}) {
            SCOPED_TRACE(cut);
            const auto pcm = DecodeStream(chain, cut, 44100, 2);
            ASSERT_EQ(pcm.size(), firstPcm.size() + secondPcm.size());
            EXPECT_TRUE(std::equal(firstPcm.begin(), firstPcm.end(), pcm.begin()));
            EXPECT_TRUE(std::equal(secondPcm.begin(), secondPcm.end(), pcm.begin() + firstPcm.size()));
        }
    }
    // The first stream without its last page (a cut capture).
    std::vector<OggPage> cutShort = test::ParsePages(first);
    cutShort.pop_back();
    std::vector<uint8_t> chain = test::WritePages(cutShort);
    const auto cutPcm = DecodeStream(chain, chain.size(), 44100, 2);
    Append(chain, test::WritePages(renumbered));
    EXPECT_EQ(DecodeStream(chain, 4096, 44100, 2).size(), cutPcm.size() + secondPcm.size());
}

// Header pages longer than the 8192 bytes that one call's header parse
// reads (a long comment) still decode: the parse goes on with later calls.
TEST(OggVorbisDecode, HeadersLongerThanOneStagingArea) {
    const auto pages = test::ParsePages(StereoStream());
    size_t headerPages = 1;
    while (test::Packets(pages, 1, headerPages + 1).size() < 2) ++headerPages;
    auto headers = test::Packets(pages, 1, headerPages + 1);
    // The comment packet with a second, 70000-byte user comment (two pages).
    std::vector<uint8_t>& comment = headers[0];
    const uint32_t vendorLen = test::Le32(&comment[7]);
    const size_t countAt = 11 + vendorLen;
    comment[countAt] = 2;
    std::string extra = "DESCRIPTION=" + std::string(70000, 'x');
    std::vector<uint8_t> add(4 + extra.size());
    test::PutLe(add, 0, extra.size(), 4);
    std::memcpy(&add[4], extra.data(), extra.size());
    comment.insert(comment.end() - 1, add.begin(), add.end());  // before the framing bit

    std::vector<OggPage> rebuilt{pages[0]};
    for (OggPage& p : test::Paginate(headers, 55555, 1)) rebuilt.push_back(std::move(p));
    const uint32_t shift = static_cast<uint32_t>(rebuilt.size() - 1 - headerPages);
    for (size_t i = headerPages + 1; i < pages.size(); ++i) {
        rebuilt.push_back(pages[i]);
        rebuilt.back().sequence += shift;
    }
    const auto bytes = test::WritePages(rebuilt);
    ASSERT_GT(bytes.size(), StereoStream().size() + 70000);
    const auto expected = DecodeStream(StereoStream(), 4096, 44100, 2);
    for (size_t cut : {size_t{2}, size_t{100}, size_t{8192}, bytes.size()}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(DecodeStream(bytes, cut, 44100, 2), expected);
    }
}

// ----------------------------------------------------------- the adapter --

TEST(OggVorbisAdapter, EncoderRefusesWhatVorbisDoesNotServe) {
    struct Row {
        int32_t rate;
        int16_t channels;
        int32_t nominal, minimum, maximum, quality;
        int32_t opens;
    };
    // The rate is the library's to judge: quality mode up to 200 kHz,
    // managed mode only where it has a tuning for the rate and bit rate.
    const Row rows[] = {
        {1, 1, 0, 0, 0, 400, 1},          {6000, 1, 0, 0, 0, 400, 1},
        {7999, 2, 0, 0, 0, 0, 1},         {200000, 2, 0, 0, 0, 1000, 1},
        {200001, 2, 0, 0, 0, 400, 0},     {0, 1, 0, 0, 0, 400, 0},
        {-8000, 1, 0, 0, 0, 400, 0},      {44100, 3, 0, 0, 0, 400, 0},
        {44100, 0, 0, 0, 0, 400, 0},      {44100, -1, 0, 0, 0, 400, 0},
        {8000, 1, 128000, 0, 0, -1, 0},   {6000, 1, 16000, 0, 0, -1, 0},
        {8000, 1, 24000, 0, 0, -1, 1},    {96000, 2, 128000, 0, 0, -1, 0},
        {44100, 2, 0, 0, 0, -1, 0},       // managed with no bit rate at all
        {44100, 2, 128000, 0, 0, -1, 1},  {44100, 2, -1, -1, 192000, -1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " ch, q " << r.quality);
        COggVorbis codec;
        EXPECT_EQ(codec.OpenEncoder(r.rate, r.channels, r.nominal, r.minimum, r.maximum, r.quality), r.opens);
        std::vector<uint8_t> pages;
        CVectorSink<uint8_t> out(pages);
        codec.CloseEncoder(out);
    }
    // Through the engine a refused set-up leaves the encoder not ready.
    CZanthe2 engine;
    engine.SetFormatArray(44100, 1);
    engine.SetFormatOggVorbis(6000, 1, 16, 0, 0, -1);
    engine.InitEncoder(OGG);
    EXPECT_TRUE(engine.EncodeArray(std::vector<int16_t>(1000, 5)).empty());
    EXPECT_TRUE(engine.EncodeArray(std::span<const int16_t>()).empty());
}

TEST(OggVorbisInterop, QualityModeAt6000HzMonoPlaysInOggdec) {
    const int32_t frames = 2 * 6000 + 123;
    const auto pcm = Tone(6000, 1, frames, 440.0, 12000.0);
    const auto stream = EncodeStream(OggSettings{6000, 1, 0, 0, 0, 400}, pcm, 1000);
    ASSERT_FALSE(stream.empty());
    const std::string dir = testing::TempDir();
    // Named after the process: two builds' suites may run at once.
    const std::string base = dir + "/qel_ogg_6000_" + std::to_string(getpid());
    const std::string ogg = base + ".ogg", wav = base + ".wav";
    FILE* f = std::fopen(ogg.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
    std::remove(wav.c_str());
    ASSERT_EQ(std::system(("oggdec -Q -o '" + wav + "' '" + ogg + "'").c_str()), 0);
    SF_INFO info{};
    SNDFILE* in = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 6000);
    EXPECT_EQ(info.channels, 1);
    std::vector<int16_t> out(static_cast<size_t>(info.frames));
    EXPECT_EQ(sf_read_short(in, out.data(), info.frames), info.frames);
    sf_close(in);
    ASSERT_EQ(out.size(), pcm.size());
    const double snr = Snr(pcm, out, 1);
    std::printf("[ oggdec 6000 Hz mono ] %zu bytes, SNR %.1f dB\n", stream.size(), snr);
    EXPECT_GE(snr, 30.0);
    std::remove(ogg.c_str());
    std::remove(wav.c_str());
}

TEST(OggVorbisAdapter, ModeFollowsTheQualityArgument) {
    COggVorbis managed;
    ASSERT_EQ(managed.OpenEncoder(44100, 2, 128000, 0, 0, -1), 1);
    EXPECT_EQ(managed.NominalBitrate, 128000);
    EXPECT_EQ(managed.SampleRate, 44100);
    EXPECT_EQ(managed.Channels, 2);

    // Quality mode ignores the bit rates: a nominal rate that the managed
    // mode refuses at 8000 Hz is no obstacle.
    COggVorbis quality;
    EXPECT_EQ(quality.OpenEncoder(8000, 1, 500000, 0, 0, 400), 1);
    std::vector<uint8_t> pages;
    CVectorSink<uint8_t> out(pages);
    managed.CloseEncoder(out);
    quality.CloseEncoder(out);
}

TEST(OggVorbisAdapter, EncodeAppendsAndDropsAPartialFrame) {
    COggVorbis codec;
    ASSERT_EQ(codec.OpenEncoder(44100, 2, 128000, 0, 0, -1), 1);
    CHeapBlock block;
    ASSERT_TRUE(block.Allocate(16));
    CBlockSink out(block);
    int32_t bytes = 0;
    const auto pcm = Tone(44100, 2, 5001);
    // 5000 frames and the first value of one more.
    EXPECT_EQ(codec.Encode(pcm.data(), out, 2 * 10001, bytes), 2 * 10001);
    ASSERT_GT(bytes, 16);
    ASSERT_EQ(out.Size(), bytes);
    // The end pages go behind the others.
    EXPECT_EQ(codec.Encode(nullptr, out, 0, bytes), 0);
    ASSERT_GT(bytes, 0);
    const std::vector<uint8_t> stream(out.Data(), out.Data() + out.Size());
    const auto pages = test::ParsePages(stream);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back().granule, 5000);
    for (const auto& p : pages) EXPECT_TRUE(p.crcOk);

    // After the end: samples are dropped and nothing more is written.
    EXPECT_EQ(codec.Encode(pcm.data(), out, 400, bytes), 400);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(codec.CloseEncoder(out), 0);
    EXPECT_EQ(out.Size(), static_cast<int64_t>(stream.size()));
}

TEST(OggVorbisAdapter, CloseEncoderEndsAnOpenStream) {
    COggVorbis codec;
    ASSERT_EQ(codec.OpenEncoder(22050, 1, 0, 0, 0, 300), 1);
    std::vector<uint8_t> stream;
    CVectorSink<uint8_t> out(stream);
    int32_t bytes = 0;
    const auto pcm = Tone(22050, 1, 3000);
    codec.Encode(pcm.data(), out, 6000, bytes);
    const int32_t n = codec.CloseEncoder(out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out.Size(), int64_t{bytes} + n);
    out.Close();
    const auto pages = test::ParsePages(stream);
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(pages.back().type & 4);
    EXPECT_EQ(DecodeStream(stream, 500, 22050, 1).size(), 3000u);
}

TEST(OggVorbisAdapter, DecoderConsumesStagedBytesThenWholePieces) {
    const auto stream = EncodeStream(OggSettings{}, Tone(44100, 2, 10 * 44100), 44100);
    ASSERT_GT(stream.size(), 40000u);
    COggVorbis codec;
    ASSERT_EQ(codec.OpenDecoder(), 1);
    EXPECT_EQ(codec.ConversionSize(), 4096);
    CHeapBlock block;
    CBlockSink out(block);
    int32_t bytes = -1;
    EXPECT_EQ(codec.Decode(stream.data(), out, 10000, bytes), 8192);
    EXPECT_TRUE(codec.Started());
    EXPECT_EQ(codec.SampleRate, 44100);
    EXPECT_EQ(codec.Channels, 2);
    EXPECT_EQ(codec.NominalBitrate, 128000);
    EXPECT_EQ(codec.ConversionSize(), 2048);
    size_t pos = 8192;
    const int64_t before = out.Size();
    EXPECT_EQ(codec.Decode(stream.data() + pos, out, 10000, bytes), 8192) << "two pieces, 1808 bytes left";
    pos += 8192;
    EXPECT_EQ(out.Size(), before + bytes);
    EXPECT_EQ(bytes % 4, 0);

    // The call that meets the last page stops behind the piece that held it.
    std::vector<uint8_t> tail(stream.begin() + static_cast<ptrdiff_t>(pos), stream.end());
    tail.resize(tail.size() + 3 * 4096, 0);
    const int32_t used = codec.Decode(tail.data(), out, static_cast<int32_t>(tail.size()), bytes);
    EXPECT_TRUE(codec.StreamEnded());
    EXPECT_EQ(used % 4096, 0);
    EXPECT_GE(static_cast<size_t>(used), stream.size() - pos);
    EXPECT_LT(static_cast<size_t>(used), stream.size() - pos + 4096);
    EXPECT_EQ(codec.Decode(tail.data(), out, 5000, bytes), 4096) << "later pieces are taken and give nothing";
    EXPECT_EQ(bytes, 0);
    codec.CloseDecoder();
}

TEST(OggVorbisAdapter, MonoStreamDecodesIntoAnEmptyBlock) {
    const auto stream = EncodeStream(OggSettings{16000, 1, 0, 0, 0, 500}, Tone(16000, 1, 16000), 1000);
    COggVorbis codec;
    codec.OpenDecoder();
    CHeapBlock block;  // empty: every pass grows it
    CBlockSink out(block);
    int32_t bytes = 0;
    codec.Decode(stream.data(), out, static_cast<int32_t>(stream.size()), bytes, true);
    EXPECT_EQ(codec.Channels, 1);
    EXPECT_EQ(codec.ConversionSize(), 4096);
    int64_t total = bytes;
    while (bytes > 0) {
        codec.Decode(nullptr, out, 0, bytes, true);
        total += bytes;
    }
    EXPECT_EQ(total, 2 * 16000);
    EXPECT_EQ(out.Size(), total);
}

TEST(OggVorbisAdapter, DecodedValuesAreTruncatedAndLimited) {
    struct Row {
        float in;
        int16_t out;
    };
    const Row rows[] = {{1.0f, 32767},    {-1.0f, -32767}, {1.5f, 32767},  {-1.5f, -32768},
                        {0.99999f, 32766}, {0.5f, 16383},   {-0.5f, -16383}, {0.0f, 0},
                        {1e30f, 32767},    {-1e30f, -32768}, {std::numeric_limits<float>::infinity(), 32767},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Row& r : rows) EXPECT_EQ(COggVorbis::PcmValue(r.in), r.out) << r.in;
}

// ------------------------------------------------------------- pipelines --

TEST(OggVorbisPipeline, DecoderLearnsTheStreamFormat) {
    const auto stream = EncodeStream(OggSettings{22050, 1, 0, 0, 0, 400}, Tone(22050, 1, 22050), 2000);
    FormatSelections pipelineFormats;
    CDecompress pipeline(pipelineFormats);
    using Format = std::pair<uint32_t, uint16_t>;
    auto source = [&] {
        const WAVEFORMATEX& f = pipeline.Converter().SourceFormat();
        return Format{uint32_t{f.nSamplesPerSec}, uint16_t{f.nChannels}};  // copies: the record is packed
    };
    ASSERT_TRUE(pipeline.Init(kCodecOggVorbis, 22050, 1));
    EXPECT_EQ(source(), Format(44100, 2));
    std::vector<int16_t> pcm;
    CVectorSink<int16_t> out(pcm);
    const int32_t used = pipeline.Decode(stream.data(), 100, out);
    EXPECT_EQ(used, 100);
    EXPECT_EQ(source(), Format(44100, 2)) << "headers not complete yet";
    pipeline.Decode(stream.data() + 100, static_cast<int32_t>(stream.size() - 100), out);
    EXPECT_EQ(source(), Format(22050, 1));
    // A new Init forgets what was learned.
    ASSERT_TRUE(pipeline.Init(kCodecOggVorbis, 22050, 1));
    EXPECT_EQ(source(), Format(44100, 2));
}

TEST(OggVorbisPipeline, ReInitStartsANewStream) {
    CZanthe2 engine;
    engine.SetFormatOggVorbis(22050, 1, 0, 0, 0, 400);
    engine.SetFormatArray(22050, 1);
    const auto pcm = Tone(22050, 1, 8000);
    std::vector<uint8_t> streams[2];
    for (auto& s : streams) {
        engine.InitEncoder(OGG);
        Append(s, engine.EncodeArray(pcm));
        Append(s, engine.EncodeArray(std::span<const int16_t>()));
    }
    EXPECT_EQ(streams[0], streams[1]);
    // Re-selecting without ending drops the old stream's tail, not the next
    // stream's headers.
    engine.InitEncoder(OGG);
    engine.EncodeArray(pcm);
    engine.InitEncoder(OGG);
    std::vector<uint8_t> third = engine.EncodeArray(pcm);
    Append(third, engine.EncodeArray(std::span<const int16_t>()));
    EXPECT_EQ(third, streams[0]);

    CZanthe2 decoder;
    decoder.SetFormatArray(22050, 1);
    decoder.InitDecoder(OGG);
    decoder.DecodeArray(streams[0]);
    decoder.InitDecoder(OGG);  // drops the first stream's carried bytes
    auto out = decoder.DecodeArray(streams[1]);
    Append(out, decoder.DecodeArray(std::span<const uint8_t>()));
    EXPECT_EQ(out.size(), pcm.size());
}

// Share of a signal's energy at one frequency (Goertzel over one channel),
// which does not depend on the delay of a resampling filter.
double ToneShare(const std::vector<int16_t>& pcm, int32_t channels, int32_t channel, double hz, int32_t rate) {
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0, energy = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < pcm.size(); i += static_cast<size_t>(channels), ++n) {
        const double s = pcm[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(pcm[i]) * pcm[i];
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return n == 0 || energy == 0 ? 0.0 : 2 * power / (double(n) * energy);
}

TEST(OggVorbisPipeline, ConverterSitsBetweenArrayAndCodecFormats) {
    using Format = std::pair<uint32_t, uint16_t>;
    auto fmt = [](const WAVEFORMATEX& f) { return Format{uint32_t{f.nSamplesPerSec}, uint16_t{f.nChannels}}; };
    FormatSelections encoderFormats;
    CCompress encoder(encoderFormats);
    encoderFormats.SetOgg(OggEncoderSettings{22050, 1, 0, 0, 0, 400});
    ASSERT_TRUE(encoder.Init(kCodecOggVorbis, 44100, 2));
    EXPECT_EQ(fmt(encoder.Converter().SourceFormat()), Format(44100, 2));
    EXPECT_EQ(fmt(encoder.Converter().TargetFormat()), Format(22050, 1));

    const auto stream = EncodeStream(OggSettings{22050, 1, 0, 0, 0, 400}, Tone(22050, 1, 22050), 2000);
    FormatSelections decoderFormats;
    CDecompress decoder(decoderFormats);
    ASSERT_TRUE(decoder.Init(kCodecOggVorbis, 44100, 2));
    std::vector<int16_t> pcm;
    CVectorSink<int16_t> out(pcm);
    decoder.Decode(stream.data(), static_cast<int32_t>(stream.size()), out);
    EXPECT_EQ(fmt(decoder.Converter().SourceFormat()), Format(22050, 1));
    EXPECT_EQ(fmt(decoder.Converter().TargetFormat()), Format(44100, 2));
}

// A rate and channel change in both directions, end to end. It needs a
// converter that resamples; with the pass-through stand-in it is skipped.
TEST(OggVorbisPipeline, RateAndChannelChangeBothWays) {
    {
        CPcmConvert probe;
        probe.SetSourceFormat(44100, 2, 16);
        probe.SetTargetFormat(22050, 1, 16);
        probe.Prepare();
        std::vector<int16_t> in(4410 * 2, 1000);
        std::vector<uint8_t> out(in.size() * 2 + 64);
        int32_t written = 0;
        probe.Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size() * 2),
                      written, static_cast<int32_t>(out.size()));
        if (written == 0) GTEST_SKIP() << "the converter in this build does not resample";
    }
    // Array 44100 stereo (the same tone on both channels), codec 22050 mono.
    std::vector<int16_t> stereo = Tone(44100, 1, 2 * 44100);
    std::vector<int16_t> both;
    for (int16_t v : stereo) both.insert(both.end(), {v, v});
    CZanthe2 engine;
    engine.SetFormatArray(44100, 2);
    engine.SetFormatOggVorbis(22050, 1, 0, 0, 0, 400);
    engine.InitEncoder(OGG);
    std::vector<uint8_t> stream;
    for (size_t pos = 0; pos < both.size(); pos += 8820)
        Append(stream, engine.EncodeArray(std::span<const int16_t>(both.data() + pos, std::min<size_t>(8820, both.size() - pos))));
    Append(stream, engine.EncodeArray(std::span<const int16_t>()));
    const auto ident = test::Packets(test::ParsePages(stream), 0, 1);
    ASSERT_EQ(ident.size(), 1u);
    EXPECT_EQ(test::Le32(&ident[0][12]), 22050u);
    EXPECT_EQ(ident[0][11], 1);

    const auto mono = DecodeStream(stream, 4096, 22050, 1);
    EXPECT_NEAR(double(mono.size()), 44100.0, 600.0);
    EXPECT_GT(ToneShare(mono, 1, 0, 440, 22050), 0.9);

    // And back: the 22050 mono stream decoded to a 44100 stereo array.
    const auto back = DecodeStream(stream, 4096, 44100, 2);
    EXPECT_NEAR(double(back.size()) / 2, 88200.0, 1200.0);
    EXPECT_GT(ToneShare(back, 2, 0, 440, 44100), 0.9);
    EXPECT_GT(ToneShare(back, 2, 1, 440, 44100), 0.9);
}

}  // namespace
}  // namespace qel
