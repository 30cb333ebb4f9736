// Eight engines on eight threads at once give exactly what one engine gives
// alone: nothing in the library is shared between engines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/EngineAccess.h"
#include "pipeline/Compress.h"
#include "qelzanthe2/Zanthe2.h"
#include "mpeg/Mp3Encoder.h"
#include "mpeg/Mp3TestSupport.h"

namespace qel {
namespace {

// One scenario drives a fresh engine and returns everything it produced.
struct Scenario {
    const char* name;
    // Called once alone and then by eight threads at a time, so a scenario must share no mutable
    // state and must give the same bytes on each call.
    std::function<std::vector<uint8_t>()> run;
};

// Interleaved samples, with channel c at hz * (c + 1): a 330 Hz stereo tone has 330 Hz in the
// first channel and 660 Hz in the second, so mixed-up channels change the result. The peak of 9000
// stays well inside 16 bits.
std::vector<int16_t> Tone(int rate, int channels, int frames, double hz) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * hz * (c + 1) * i / rate)));
    return pcm;
}

// Encodes a tone in uneven blocks, ends the stream, decodes the bytes in
// uneven blocks and ends that stream too; returns bytes and samples.
std::vector<uint8_t> RoundTrip(int32_t type, int rate, int channels, const std::function<void(CZanthe2&)>& select) {
    CZanthe2 e;
    // Comes before both Init calls, because the pipelines take up the array format only there.
    e.SetFormatArray(rate, channels);
    select(e);
    std::vector<uint8_t> out;
    // Only the low byte of the returned block alignment is kept: 1152 leaves 128, and 4608 leaves
    // 0.
    out.push_back(static_cast<uint8_t>(e.InitEncoder(type) & 0xFF));
    out.push_back(e.EncoderReady() ? 1 : 0);
    const std::vector<int16_t> pcm = Tone(rate, channels, rate / 2, 330.0);
    std::vector<uint8_t> coded;
    // Steps count samples, not frames, so an odd step cuts a stereo frame in two and the engine
    // has to carry the half over to the next call.
    size_t pos = 0, step = 317;
    while (pos < pcm.size()) {
        const size_t n = std::min(step, pcm.size() - pos);
        auto b = e.EncodeArray(std::span<const int16_t>(pcm.data() + pos, n));
        coded.insert(coded.end(), b.begin(), b.end());
        pos += n;
        // Runs 317, 952, 846, 528 and so on. The added 1 keeps the step above zero; a step of zero
        // would leave pos where it is and the loop would not end.
        step = step * 3 % 2011 + 1;
    }
    // The empty array ends the stream and brings out what the encoder still holds back.
    auto tail = e.EncodeArray({});
    coded.insert(coded.end(), tail.begin(), tail.end());
    out.insert(out.end(), coded.begin(), coded.end());

    e.InitDecoder(type);
    out.push_back(e.DecoderReady() ? 1 : 0);
    pos = 0, step = 101;
    // Appends the samples as raw bytes in memory order, which is enough because both sides of the
    // comparison come from the same process.
    auto keep = [&](const std::vector<int16_t>& s) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        out.insert(out.end(), p, p + 2 * s.size());
    };
    while (pos < coded.size()) {
        const size_t n = std::min(step, coded.size() - pos);
        keep(e.DecodeArray(std::span<const uint8_t>(coded.data() + pos, n)));
        pos += n;
        step = step * 7 % 1999 + 2;
    }
    // The element type matters: only the byte form of an empty array is the end-of-stream request,
    // the 16-bit form is not.
    keep(e.DecodeArray(std::span<const uint8_t>()));
    return out;
}

std::vector<uint8_t> SettingsDump(const char* options) {
    auto s = CZanthe2LameEnc::Create();
    s->SetParamsFromCommandLine(std::string_view(options));
    CZanthe2 e;
    e.SetFormatMP3Ex(s.get());
    // Read from the engine rather than from s, so the dump covers both the parsing of the options
    // and the copying into the engine.
    const LameSettings& copy = EngineAccess::Selections(e).lame;
    std::vector<uint8_t> out;
    // Field by field, so that padding bytes do not enter the comparison.
    for (int32_t v : {int32_t{copy.Bitrate}, int32_t{copy.VbrBitrate}, copy.Frequency, copy.LowPassFrequency,
                      copy.LowPassWidth, int32_t{copy.VbrCodingMethod}, int32_t{copy.PresetKind}})
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
    out.push_back(e.IsFormatMpegAvailable(copy.Frequency, copy.Channels, copy.Bitrate) ? 1 : 0);
    return out;
}

const std::vector<Scenario>& Scenarios() {
    // Built once, on the first call, which the test makes before it starts a thread; the threads
    // then only read the entries.
    static const std::vector<Scenario> scenarios = {
        {"settings: resample and filters", [] { return SettingsDump("--resample 22.05 --lowpass 7.5 -b 64"); }},
        {"settings: alt preset", [] { return SettingsDump("--alt-preset fast extreme -m m"); }},
        {"MPC, no codec", [] { return RoundTrip(MPC, 44100, 2, [](CZanthe2&) {}); }},
        {"MP2", [] { return RoundTrip(MP2, 44100, 2, [](CZanthe2& e) { e.SetFormatMP2(44100, 128, 2); }); }},
        {"Ogg Vorbis", [] { return RoundTrip(OGG, 44100, 2, [](CZanthe2& e) { e.SetFormatOggVorbis(44100, 2, 128); }); }},
        {"G.726 3-bit", [] { return RoundTrip(G726, 8000, 1, [](CZanthe2& e) { e.SetFormatG726(8000, 3); }); }},
        {"G.721", [] { return RoundTrip(G721, 8000, 1, [](CZanthe2& e) { e.SetFormatG721(8000); }); }},
        {"VOX", [] { return RoundTrip(VOX, 8000, 1, [](CZanthe2& e) { e.SetFormatVOX(8000); }); }},
        {"MP3 CBR 22050 stereo",
         [] {
             auto out = RoundTrip(MP3, 22050, 2, [](CZanthe2& e) { e.SetFormatMP3(22050, 64, 2); });
             // Guards against an empty match: without an encoder each run would return the same
             // few status bytes, and the comparison of the threads would pass without testing MP3
             // at all.
             EXPECT_GT(out.size(), 2000u) << "no MP3 stream";
             return out;
         }},
        {"MP3 VBR 16000 mono",
         [] {
             auto out = RoundTrip(MP3, 16000, 1, [](CZanthe2& e) {
                 auto s = CZanthe2LameEnc::Create();
                 s->SetParamsFromCommandLine(std::string_view("--resample 16 -m m -vbr -v 3 -b 8 -B 128"));
                 e.SetFormatMP3Ex(s.get());
             });
             EXPECT_GT(out.size(), 1000u) << "no MP3 stream";
             return out;
         }},
        {"WAV, Microsoft ADPCM stereo",
         [] { return RoundTrip(WAV, 44100, 2, [](CZanthe2& e) { e.SetFormatADPCM(44100, 2); }); }},
        {"WAV, GSM 6.10", [] { return RoundTrip(WAV, 8000, 1, [](CZanthe2& e) { e.SetFormatGSM(8000); }); }},
    };
    return scenarios;
}

TEST(Concurrency, EightEnginesOnEightThreadsMatchOneEngineAlone) {
    // The MP3 rows use the encoder library of this build.
    test::CScopedRegistry registry;
    // The registration has to precede the first scenario, and registry stays in scope until the
    // last thread has been joined.
    ASSERT_TRUE(test::CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, test::kRealLameDir));
    for (const Scenario& s : Scenarios()) {
        const std::vector<uint8_t> alone = s.run();
        // Sized before the threads start, so each one writes its own element and the outer vector
        // is not reallocated under them; no lock is needed.
        std::vector<std::vector<uint8_t>> results(8);
        std::vector<std::thread> threads;
        // t is captured by value because the loop goes on changing it while threads start. The
        // rest is captured by reference and outlives the threads, which are joined in the same
        // pass.
        for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { results[t] = s.run(); });
        for (auto& th : threads) th.join();
        for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], alone) << s.name << ", thread " << t;
    }
}

}  // namespace
}  // namespace qel
