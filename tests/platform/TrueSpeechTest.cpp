// TrueSpeech decoding: the frame layout (hand-placed bits, round trips), the
// synthesis against libavcodec's decoder on random and edge-case streams,
// the state as a copyable value, the manager's driver and the engine path
// with the host cutting its stream anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "platform/PeerTrueSpeech.h"
#include "platform/acm/TrueSpeech.h"
#include "platform/acm/acm.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;
using Frame = CTrueSpeech::Frame;
constexpr size_t kFrame = truespeech::kFrameBytes;

// --- our driver through the manager's stream calls ---

struct Record {
    uint8_t bytes[180] = {};
    WAVEFORMATEX* wf() { return reinterpret_cast<WAVEFORMATEX*>(bytes); }
};

// The record the engine's TrueSpeech selection builds.
Record TrueSpeechRecord() {
    Record r;
    const WAVEFORMATEX wf{WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 32};
    std::memcpy(r.bytes, &wf, sizeof wf);
    r.bytes[18] = 1;    // revision
    r.bytes[20] = 240;  // samples per block
    return r;
}

WAVEFORMATEX Pcm8000() {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
}

// Converts `stream` in pieces of `piece` bytes, carrying what a call leaves
// unused in front of the next piece, as the adapter's callers do.
std::vector<int16_t> AcmDecode(const Bytes& stream, size_t piece, uint32_t lastFlags = 0) {
    Record rec = TrueSpeechRecord();
    WAVEFORMATEX pcm = Pcm8000();
    HACMSTREAM s = nullptr;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, rec.wf(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    if (s == nullptr) return {};
    std::vector<int16_t> out;
    Bytes pending;
    for (size_t at = 0; at < stream.size() || at == 0; at += piece) {
        const size_t end = std::min(stream.size(), at + piece);
        pending.insert(pending.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end));
        const bool last = end == stream.size();
        uint32_t size = 0;
        EXPECT_EQ(acmStreamSize(s, static_cast<uint32_t>(pending.size()), &size, ACM_STREAMSIZEF_SOURCE),
                  MMSYSERR_NOERROR);
        Bytes dst(size + 1024);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = pending.data();
        h.cbSrcLength = static_cast<uint32_t>(pending.size());
        h.pbDst = dst.data();
        h.cbDstLength = static_cast<uint32_t>(dst.size());
        EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (last ? lastFlags : 0)),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
        std::vector<int16_t> made(h.cbDstLengthUsed / 2);
        if (!made.empty()) std::memcpy(made.data(), dst.data(), made.size() * 2);
        out.insert(out.end(), made.begin(), made.end());
        pending.erase(pending.begin(), pending.begin() + h.cbSrcLengthUsed);
        if (last) break;
    }
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    return out;
}

Bytes RandomFrames(uint32_t seed, size_t frames) {
    std::mt19937 rng(seed);
    Bytes b(frames * kFrame);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

Bytes Packed(const Frame& f) {
    Bytes b(kFrame);
    f.Pack(b.data());
    return b;
}

// Random fields with the scales held low, so that the filters mostly run
// unsaturated (random bytes alone keep them clipping much of the time).
Bytes QuietFrames(uint32_t seed, size_t frames) {
    Bytes b = RandomFrames(seed, frames);
    std::mt19937 rng(seed ^ 0x5A5A5A5Au);
    for (size_t i = 0; i < frames; ++i) {
        Frame f = Frame::Unpack(b.data() + i * kFrame);
        for (uint8_t& s : f.pulseScale) s = static_cast<uint8_t>(rng() % 9);
        f.Pack(b.data() + i * kFrame);
    }
    return b;
}

// Frames holding one field's extreme values, each after a random stream
// that leaves history and filter memories busy.
Bytes EdgeStream() {
    std::vector<Frame> edges;
    auto add = [&](auto change) {
        Frame f = Frame::Unpack(RandomFrames(static_cast<uint32_t>(edges.size()) + 100, 1).data());
        change(f);
        edges.push_back(f);
    };
    add([](Frame& f) { std::fill(std::begin(f.lagCode), std::end(f.lagCode), truespeech::kNoPitch); });
    add([](Frame& f) {  // the shortest lag: the predictor reads its own output
        f.coarseLag[0] = f.coarseLag[1] = 0;
        for (uint8_t& c : f.lagCode) c = 0;
    });
    add([](Frame& f) {  // past the history: the lag is held at its end
        f.coarseLag[0] = f.coarseLag[1] = 255;
        for (uint8_t& c : f.lagCode) c = 126;
    });
    add([](Frame& f) {
        f.coarseLag[0] = 127;
        f.coarseLag[1] = 128;
        for (int i = 0; i < 4; ++i) f.lagCode[i] = static_cast<uint8_t>(24 + 25 * i);
    });
    add([](Frame& f) {
        for (int i = 0; i < 8; ++i) f.codebook[i] = static_cast<uint8_t>((1 << truespeech::kCodebookBits[i]) - 1);
    });
    add([](Frame& f) { std::fill(std::begin(f.codebook), std::end(f.codebook), uint8_t{0}); });
    add([](Frame& f) {  // loudest pulses
        for (int i = 0; i < 4; ++i) {
            f.pulseScale[i] = 15;
            f.pulseAmplitudes[i] = 0x1555;  // every pulse the largest positive value
        }
    });
    add([](Frame& f) {  // position codes past the last subset place fewer pulses
        for (uint32_t& p : f.pulsePositions) p = (1u << 27) - 1;
    });
    add([](Frame& f) { std::fill(std::begin(f.pulsePositions), std::end(f.pulsePositions), 0u); });
    // The codebook set with the largest filter gain: loud subframes through
    // it overflow the 32-bit filter sums, which wrap.
    for (int i = 0; i < 6; ++i)
        add([](Frame& f) {
            const uint8_t loud[8] = {0, 31, 0, 15, 3, 2, 0, 7};
            std::copy(std::begin(loud), std::end(loud), f.codebook);
            for (uint8_t& s : f.pulseScale) s = 15;
        });
    add([](Frame& f) { f.interpolate = 0; });
    add([](Frame& f) { f.interpolate = 1; });

    Bytes stream = RandomFrames(7, 20);
    for (const Frame& f : edges) {
        const Bytes more = RandomFrames(static_cast<uint32_t>(stream.size()), 3);
        stream.insert(stream.end(), more.begin(), more.end());
        const Bytes edge = Packed(f);
        stream.insert(stream.end(), edge.begin(), edge.end());
        stream.insert(stream.end(), edge.begin(), edge.end());
    }
    for (uint8_t fill : {0x00, 0xFF, 0x00, 0xAA, 0x55}) stream.insert(stream.end(), 4 * kFrame, fill);
    return stream;
}

// --- the frame layout ---

TEST(TrueSpeechFrame, FieldsSitWhereTheLayoutPutsThem) {
    // The bytes are 32-bit little-endian words read from their top bit.
    Bytes b(kFrame, 0);
    b[3] = 0xE0;               // word 0, bits 31-29: the highest-order codebook index
    b[0] = 0x03;               // word 0, bits 1-0: low bit of index 0 and the interpolation flag
    b[7] = 0x90;               // word 1, bits 31-28: high nibble of the first coarse lag
    b[4] = 0x7F;               // word 1, bits 6-0: lag code of subframe 0
    b[11] = 0x50;              // word 2, bits 31-28: low nibble of the second coarse lag
    b[15] = 0x30;              // word 3, bits 31-28: its high nibble
    b[8] = 0x01;               // word 2, bit 0: lowest bit of subframe 0's amplitudes
    b[19] = 0x80;              // word 4, bit 31: bit 0 of the first coarse lag
    b[31] = 0x80;              // word 7, bit 31: its bit 3
    b[16] = 0x1F;              // word 4: scale set 15 and the lowest position bit
    const Frame f = Frame::Unpack(b.data());
    EXPECT_EQ(f.codebook[7], 7);
    EXPECT_EQ(f.codebook[0], 1);
    EXPECT_EQ(f.interpolate, 1);
    EXPECT_EQ(f.coarseLag[0], 0x99);
    EXPECT_EQ(f.coarseLag[1], 0x35);
    EXPECT_EQ(f.lagCode[0], 127);
    EXPECT_EQ(f.lagCode[3], 0);
    EXPECT_EQ(f.pulseAmplitudes[0], 1);
    EXPECT_EQ(f.pulseScale[0], 15);
    EXPECT_EQ(f.pulsePositions[0], 1u);
    EXPECT_EQ(f.pulsePositions[1], 0u);
    EXPECT_EQ(Packed(f), b);
}

TEST(TrueSpeechFrame, PackUndoesUnpackAndCutsWideFields) {
    const Bytes stream = RandomFrames(1, 500);
    for (size_t i = 0; i < 500; ++i) {
        const Bytes frame(stream.begin() + static_cast<long>(i * kFrame),
                          stream.begin() + static_cast<long>((i + 1) * kFrame));
        ASSERT_EQ(Packed(Frame::Unpack(frame.data())), frame) << "frame " << i;
    }
    Frame wide = Frame::Unpack(stream.data());
    Frame cut = wide;
    wide.codebook[7] |= 0xF8;
    wide.lagCode[2] |= 0x80;
    wide.pulseScale[1] |= 0xF0;
    wide.pulsePositions[3] |= 0xF8000000u;
    wide.pulseAmplitudes[0] |= 0xC000;
    wide.interpolate |= 0xFE;
    EXPECT_EQ(Packed(wide), Packed(cut));
}

// --- the synthesis against libavcodec ---

TEST(TrueSpeechDecode, SamplesMatchLibavcodec) {
    struct Case {
        const char* what;
        Bytes stream;
    };
    const Case cases[] = {
        {"random 400 frames", RandomFrames(11, 400)},
        {"random 300 frames, other seed", RandomFrames(2024, 300)},
        {"quiet 400 frames", QuietFrames(5, 400)},
        {"edge fields", EdgeStream()},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> peer = PeerTrueSpeechDecode(c.stream);
        ASSERT_EQ(peer.size(), c.stream.size() / kFrame * 240) << c.what;
        EXPECT_EQ(AcmDecode(c.stream, c.stream.size()), peer) << c.what;
    }
    // The quiet stream really leaves the clipping range most of the time,
    // so the comparison covers unsaturated arithmetic too.
    const std::vector<int16_t> quiet = PeerTrueSpeechDecode(QuietFrames(5, 400));
    const auto clipped = std::count_if(quiet.begin(), quiet.end(), [](int16_t v) { return v >= 32766 || v <= -32766; });
    EXPECT_LT(clipped, static_cast<long>(quiet.size() / 10));
}

TEST(TrueSpeechDecode, ShortLastBlockIsLeftUnused) {
    Bytes stream = RandomFrames(3, 3);
    stream.resize(stream.size() + 20, 0x5C);
    const std::vector<int16_t> whole = PeerTrueSpeechDecode(stream);
    ASSERT_EQ(whole.size(), 720u);
    EXPECT_EQ(AcmDecode(stream, stream.size(), ACM_STREAMCONVERTF_END), whole);
}

// --- the state as the encoder uses it ---

TEST(TrueSpeechState, CopiesDecodeAloneAndPitchChangesNothing) {
    const Bytes stream = RandomFrames(77, 40);
    CTrueSpeech state;
    int16_t out[240];
    for (size_t i = 0; i < 20; ++i) state.DecodeFrame(Frame::Unpack(stream.data() + i * kFrame), out);

    CTrueSpeech copy = state;
    // Pitch for every lag code, on the real state, between frames and inside one.
    int16_t scratch[60];
    for (int code = 0; code <= 127; ++code) state.Pitch(static_cast<uint8_t>(code * 2), static_cast<uint8_t>(code), scratch);
    // The copy runs ahead by a few frames; the original must not notice.
    for (size_t i = 20; i < 30; ++i) copy.DecodeFrame(Frame::Unpack(stream.data() + i * kFrame), out);

    std::vector<int16_t> ours;
    for (size_t i = 20; i < 40; ++i) {
        state.DecodeFrame(Frame::Unpack(stream.data() + i * kFrame), out);
        ours.insert(ours.end(), out, out + 240);
    }
    const std::vector<int16_t> peer = PeerTrueSpeechDecode(stream);
    EXPECT_EQ(ours, std::vector<int16_t>(peer.begin() + 20 * 240, peer.end()));
}

TEST(TrueSpeechState, StepsExposeExcitationAndUnfilteredSpeech) {
    // A pulse-only subframe from silence: the excitation is the pulses, and
    // the LPC output differs from the post-filtered output.
    Frame f = Frame::Unpack(RandomFrames(9, 1).data());
    for (uint8_t& c : f.lagCode) c = truespeech::kNoPitch;
    f.pulseScale[0] = 10;
    f.pulsePositions[0] = 0;  // slots 0, 1, 2 and 30, 31, 32, 33
    f.pulseAmplitudes[0] = 0;
    CTrueSpeech state;
    state.BeginFrame(f);
    int16_t pitch[60], pulses[60], excitation[60], speech[60], out[60];
    state.Pitch(f.coarseLag[0], f.lagCode[0], pitch);
    CTrueSpeech::Pulses(f.pulseScale[0], f.pulsePositions[0], f.pulseAmplitudes[0], pulses);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(pitch[i], 0);
        const bool slot = i < 3 || (i >= 30 && i < 34);
        EXPECT_EQ(pulses[i], slot ? 256 : 0) << i;
    }
    CTrueSpeech lpcOnly = state;
    state.PushExcitation(pulses, pitch, excitation);
    EXPECT_EQ(std::vector<int16_t>(excitation, excitation + 60), std::vector<int16_t>(pulses, pulses + 60));
    EXPECT_EQ(std::vector<int16_t>(state.History() + truespeech::kHistory - 60, state.History() + truespeech::kHistory),
              std::vector<int16_t>(pulses, pulses + 60));
    lpcOnly.SynthesisFilter(0, excitation, speech);
    state.Synthesize(0, excitation, out);
    EXPECT_EQ(speech[0], 256);  // silent memory: the first output is the excitation itself
    EXPECT_NE(std::vector<int16_t>(speech, speech + 60), std::vector<int16_t>(out, out + 60));
}

// --- the engine: any cut of the stream gives the same samples ---

TEST(TrueSpeechEngine, HostBlockSizesDoNotChangeTheSamples) {
    const Bytes stream = RandomFrames(31, 120);
    const std::vector<int16_t> peer = PeerTrueSpeechDecode(stream);
    // The manager's stream itself, fed a byte at a time and in odd pieces.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{33}})
        EXPECT_EQ(AcmDecode(stream, piece), peer) << "stream pieces of " << piece;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{31}, size_t{33}, size_t{1000}, stream.size()}) {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        e.SetFormatDSP();
        e.InitDecoder(WAV);
        ASSERT_TRUE(e.DecoderReady()) << piece;
        std::vector<int16_t> out;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            const auto part = e.DecodeArray(std::span<const uint8_t>(stream.data() + at, n));
            out.insert(out.end(), part.begin(), part.end());
        }
        const auto rest = e.DecodeArray(std::span<const uint8_t>());
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(out, peer) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace qel
