// The standard dialect of the VOX coder against spandsp's OKI ADPCM coder,
// an independent implementation: the same codes for the same 12-bit
// samples, and the same samples for the same codes, both ways. The sox
// dialect against sox itself, through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <random>
#include <span>
#include <utility>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "ExternalTools.h"
#include "WaveformTestSupport.h"
#include "codecs/Vox.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

struct Peer {
    Peer() : s(oki_adpcm_init(nullptr, 32000)) {}
    ~Peer() { oki_adpcm_free(s); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    oki_adpcm_state_t* s;
};

// Both pack two codes a byte, the first in the high nibble.
std::vector<uint8_t> PeerEncode(const std::vector<int16_t>& pcm) {
    Peer p;
    std::vector<uint8_t> bytes(pcm.size() / 2 + 1);
    const int n = oki_adpcm_encode(p.s, bytes.data(), pcm.data(), static_cast<int>(pcm.size()));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

std::vector<int16_t> PeerDecode(const std::vector<uint8_t>& bytes) {
    Peer p;
    std::vector<int16_t> pcm(bytes.size() * 2);
    const int n = oki_adpcm_decode(p.s, pcm.data(), bytes.data(), static_cast<int>(bytes.size()));
    pcm.resize(static_cast<size_t>(n));
    return pcm;
}

// The pipelines' scaling: 16-bit samples divided by 16 on the way in,
// decoded values times 16 on the way out.
std::vector<uint8_t> Encode(CVox& v, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int hi = v.EncodeSample(static_cast<int16_t>(pcm[i] / 16));
        const int lo = v.EncodeSample(static_cast<int16_t>(pcm[i + 1] / 16));
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::vector<int16_t> Decode(CVox& v, const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> pcm;
    for (uint8_t b : bytes) {
        pcm.push_back(static_cast<int16_t>(v.DecodeNibble(b >> 4) * 16));
        pcm.push_back(static_cast<int16_t>(v.DecodeNibble(b & 0xF) * 16));
    }
    return pcm;
}

// The fixture at an even length: two samples to a byte.
std::vector<int16_t> Speech(int gain) {
    std::vector<int16_t> v = test::LoudSpeech(gain);
    if (v.size() % 2) v.pop_back();
    return v;
}

std::vector<int16_t> Sweep(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        v[i] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * (50 + 1800 * t) * t));
    }
    return v;
}

// Whole multiples of 16: spandsp takes its 12 bits by a shift, the pipeline
// by a division, and the two agree there.
std::vector<int16_t> OnTwelveBits(std::vector<int16_t> v) {
    for (int16_t& s : v) s = static_cast<int16_t>(s / 16 * 16);
    return v;
}

struct Source {
    const char* name;
    std::vector<int16_t> pcm;
};

TEST(VoxInterop, StandardDialectCodesAndSamplesMatchThePeer) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Source sources[] = {{"speech", OnTwelveBits(Speech(1))},
                              {"clipped speech", OnTwelveBits(Speech(8))},
                              {"sweep", OnTwelveBits(Sweep(16000))},
                              {"noise", OnTwelveBits(test::FullScaleNoise(16000, seed))}};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        ASSERT_GT(src.pcm.size(), 1000u);
        CVox enc(CVox::kStandard), dec(CVox::kStandard);
        const std::vector<uint8_t> ours = Encode(enc, src.pcm);
        ASSERT_EQ(ours, PeerEncode(src.pcm));
        // The peer decodes our stream to our samples.
        ASSERT_EQ(Decode(dec, ours), PeerDecode(ours));
    }
}

TEST(VoxInterop, StandardDialectDecodesThePeersStreams) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<uint8_t> random(20000), largest(20000);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    // Runs of the largest codes of each sign: both limits, every step.
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = (i / 40) % 2 ? 0xFF : 0x77;
    const std::pair<const char*, std::vector<uint8_t>> streams[] = {
        {"the peer's speech, not on 12 bits", PeerEncode(Speech(1))},
        {"the peer's loud speech", PeerEncode(Speech(8))},
        {"random bytes", random},
        {"largest codes", largest}};
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        CVox dec(CVox::kStandard);
        ASSERT_EQ(Decode(dec, bytes), PeerDecode(bytes));
    }
}

// Blocks of 333 samples or bytes through `call`, then the empty call.
template <typename Out, typename In, typename Call>
std::vector<Out> InBlocks(const std::vector<In>& in, Call call) {
    std::vector<Out> out;
    for (size_t at = 0;; at += 333) {
        const size_t n = at < in.size() ? std::min<size_t>(333, in.size() - at) : 0;
        const std::vector<Out> part = call(std::span<const In>(in).subspan(std::min(at, in.size()), n));
        out.insert(out.end(), part.begin(), part.end());
        if (n == 0) return out;
    }
}

std::vector<uint8_t> EngineEncode(int32_t variant, const std::vector<int16_t>& pcm) {
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatVOX(8000, variant);
    e.InitEncoder(VOX);
    return InBlocks<uint8_t>(pcm, [&](std::span<const int16_t> s) { return e.EncodeArray(s); });
}

std::vector<int16_t> EngineDecode(int32_t variant, const std::vector<uint8_t>& bytes) {
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatVOX(8000, variant);
    e.InitDecoder(VOX);
    return InBlocks<int16_t>(bytes, [&](std::span<const uint8_t> s) { return e.DecodeArray(s); });
}

TEST(VoxInterop, EngineStandardVariantEncodesThePeersCodes) {
    // Any 16-bit samples, not only whole multiples of 16: the standard
    // variant used to divide toward zero where the peer shifts, and so
    // differed on 4362 of 16000 bytes of speech.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<int16_t> extremes(16000);
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 50) % 2 ? -32768 : 32767;
    const Source sources[] = {{"speech", Speech(1)},
                              {"clipped speech", Speech(8)},
                              {"noise", test::FullScaleNoise(16000, seed)},
                              {"full scale, both ends", extremes},
                              {"small negative values", std::vector<int16_t>(16000, -1)}};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        EXPECT_EQ(EngineEncode(1, src.pcm), PeerEncode(src.pcm));
    }
}

TEST(VoxInterop, EngineStandardVariantSpeaksThePeers) {
    const std::vector<int16_t> speech = Speech(2);
    // Our stream, decoded by the peer, gives our own decoded samples.
    const std::vector<uint8_t> ours = EngineEncode(1, speech);
    ASSERT_EQ(ours.size(), speech.size() / 2);
    const std::vector<int16_t> decoded = EngineDecode(1, ours);
    EXPECT_EQ(PeerDecode(ours), decoded);
    // The peer's stream, decoded by us, gives the peer's samples.
    const std::vector<uint8_t> theirs = PeerEncode(speech);
    EXPECT_EQ(EngineDecode(1, theirs), PeerDecode(theirs));
    // The default selection is the system's coder, as before.
    EXPECT_EQ(EngineEncode(0, speech), [&] {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        e.SetFormatVOX(8000);
        e.InitEncoder(VOX);
        auto out = e.EncodeArray(speech);
        const auto tail = e.EncodeArray({});
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }());
    EXPECT_NE(PeerDecode(EngineEncode(0, speech)), EngineDecode(0, EngineEncode(0, speech)));
}

// sox's VOX at 8000 Hz, without dither: 16-bit samples to codes and back.
std::vector<uint8_t> SoxEncode(const test::CToolDir& dir, const std::vector<int16_t>& pcm) {
    dir.Write("in.raw", pcm);
    if (!dir.Run("sox -D -t raw -r 8000 -e signed -b 16 -c 1 -L in.raw -t vox out.vox")) return {};
    return dir.Read("out.vox");
}

std::vector<int16_t> SoxDecode(const test::CToolDir& dir, const std::vector<uint8_t>& bytes) {
    dir.Write("in.vox", bytes);
    if (!dir.Run("sox -D -t vox -r 8000 in.vox -t raw -e signed -b 16 -L out.raw")) return {};
    return dir.ReadSamples("out.raw");
}

TEST(VoxInterop, SoxVariantSpeaksSox) {
    const test::CToolDir dir;
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<int16_t> noise(16000);
    for (int16_t& s : noise) s = static_cast<int16_t>(rng());
    const Source sources[] = {{"speech", Speech(1)}, {"clipped speech", Speech(8)}, {"noise", noise}};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        // The same codes for the same samples, not only on 12 bits.
        const std::vector<uint8_t> ours = EngineEncode(2, src.pcm);
        const std::vector<uint8_t> theirs = SoxEncode(dir, src.pcm);
        ASSERT_EQ(theirs.size(), src.pcm.size() / 2);
        EXPECT_EQ(ours, theirs);
        // Each side reads the other's stream to the other's samples.
        EXPECT_EQ(SoxDecode(dir, ours), EngineDecode(2, ours));
        EXPECT_EQ(EngineDecode(2, theirs), SoxDecode(dir, theirs));
    }
    // Random codes clamp at both ends again and again; the low bits a clamp
    // at 32767 leaves are sox's too.
    std::vector<uint8_t> random(20000);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    const std::vector<int16_t> decoded = EngineDecode(2, random);
    EXPECT_EQ(decoded, SoxDecode(dir, random));
    EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(), [](int16_t s) { return s % 16 == 15; }));
    // The standard dialect rounds otherwise, and sox does not read it exactly.
    EXPECT_NE(SoxDecode(dir, random), EngineDecode(1, random));
}

TEST(VoxInterop, VariantsOutsideZeroToTwoLeaveTheCoderNotReady) {
    for (int32_t variant : {-1, 3, 1 << 16}) {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        e.SetFormatVOX(8000, variant);
        e.InitEncoder(VOX);
        e.InitDecoder(VOX);
        EXPECT_FALSE(e.EncoderReady()) << variant;
        EXPECT_FALSE(e.DecoderReady()) << variant;
        EXPECT_TRUE(e.EncodeArray(std::vector<int16_t>(100, 1000)).empty()) << variant;
    }
}

TEST(VoxInterop, SystemDialectIsStillItsOwn) {
    // The default coder keeps its decay and its 1408: the peer does not read
    // its streams to the same samples, and Reset keeps the dialect.
    const std::vector<int16_t> speech = OnTwelveBits(Speech(1));
    CVox enc, dec;
    EXPECT_EQ(enc.GetDialect(), CVox::kSystem);
    const std::vector<uint8_t> ours = Encode(enc, speech);
    EXPECT_NE(Decode(dec, ours), PeerDecode(ours));
    CVox standard(CVox::kStandard);
    standard.Reset();
    EXPECT_EQ(standard.GetDialect(), CVox::kStandard);
}

}  // namespace
}  // namespace qel
