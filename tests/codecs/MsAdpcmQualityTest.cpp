// The Microsoft ADPCM encoder against sox's on the same speech and music, at
// the four rates and both channel counts the format is selected for, with
// the same block sizes: our decoded signal is at least as close to the input.
// Each encoder's stream is decoded by its own side (sox and our decoder read
// these blocks alike).
#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "WaveformTestSupport.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

std::vector<int16_t> Resampled(const std::vector<int16_t>& in, int32_t rate) {
    if (rate == 8000) return in;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    std::vector<int16_t> out(in.size() * static_cast<size_t>(rate) / 8000 + 16);
    size_t made = 0;
    EXPECT_EQ(soxr_oneshot(8000, rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &made, &io, &q,
                           nullptr),
              nullptr);
    out.resize(made);
    return out;
}

// The speech fixture at `rate`; the second channel an echo of the first.
std::vector<int16_t> Speech(int32_t rate, int channels) {
    const std::vector<int16_t> mono = Resampled(test::LoudSpeech(1), rate);
    if (channels == 1) return mono;
    std::vector<int16_t> s;
    const size_t lag = static_cast<size_t>(rate) / 80;
    for (size_t i = 0; i < mono.size(); ++i) {
        s.push_back(mono[i]);
        s.push_back(static_cast<int16_t>(i >= lag ? 0.7 * mono[i - lag] : 0));
    }
    return s;
}

// Three seconds of plucked notes: decaying harmonics, a new note every
// quarter second, another melody in the second channel, a little noise.
std::vector<int16_t> Music(int32_t rate, int channels) {
    const double notes[2][8] = {{220, 247, 262, 294, 330, 294, 262, 247}, {330, 392, 440, 523, 440, 392, 349, 330}};
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 60);
    std::vector<int16_t> s;
    const int frames = 3 * rate;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            const double t = static_cast<double>(i) / rate;
            const int note = static_cast<int>(t * 4);
            const double since = t - note / 4.0;
            const double f = notes[ch][note % 8];
            double v = 0;
            for (int h = 1; h <= 8 && h * f < rate / 2.0; ++h)
                v += std::exp(-since * (3.0 + h)) * std::sin(2 * M_PI * h * f * t) / h;
            s.push_back(static_cast<int16_t>(std::lrint(9000 * v + noise(rng))));
        }
    }
    return s;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double signal = 0, error = 0;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        const double d = static_cast<double>(ref[i]) - got[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        error += d * d;
    }
    return got.size() < ref.size() ? -INFINITY : 10 * std::log10(signal / error);
}

std::vector<int16_t> OurRoundTrip(int32_t rate, int channels, const std::vector<int16_t>& pcm) {
    CZanthe2 e;
    e.SetFormatArray(rate, channels);
    e.SetFormatADPCM(rate, channels);
    e.InitEncoder(WAV);
    std::vector<uint8_t> coded = e.EncodeArray(pcm);
    const std::vector<uint8_t> tail = e.EncodeArray({});
    coded.insert(coded.end(), tail.begin(), tail.end());
    e.InitDecoder(WAV);
    std::vector<int16_t> back = e.DecodeArray(std::span<const uint8_t>(coded));
    const std::vector<int16_t> rest = e.DecodeArray(std::span<const uint8_t>());
    back.insert(back.end(), rest.begin(), rest.end());
    return back;
}

TEST(MsAdpcmQuality, AtLeastAsCloseAsSoxsEncoder) {
    const test::CToolDir dir;
    for (const int32_t rate : {8000, 11025, 22050, 44100}) {
        for (const int channels : {1, 2}) {
            for (const bool music : {false, true}) {
                const std::string name = std::string(music ? "music" : "speech") + " at " + std::to_string(rate) +
                                         " Hz, " + std::to_string(channels) + " channel(s)";
                SCOPED_TRACE(name);
                const std::vector<int16_t> pcm = music ? Music(rate, channels) : Speech(rate, channels);
                ASSERT_GT(pcm.size(), 10000u);
                dir.Write("in.raw", pcm);
                const std::string raw = "-t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " +
                                        std::to_string(channels) + " -L";
                ASSERT_TRUE(dir.Run("sox -D " + raw + " in.raw -t wav -e ms-adpcm sox.wav"));
                ASSERT_TRUE(dir.Run("sox -D sox.wav " + raw + " back.raw"));
                // The same block size as the engine's selection: like for like.
                const std::vector<uint8_t> wav = dir.Read("sox.wav");
                ASSERT_GT(wav.size(), 34u);
                const int blockAlign = wav[32] | wav[33] << 8;
                EXPECT_EQ(blockAlign, (rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024) * channels);
                const double theirs = SnrDb(pcm, dir.ReadSamples("back.raw"));
                const double ours = SnrDb(pcm, OurRoundTrip(rate, channels, pcm));
                std::printf("[ %s ] ours %.2f dB, sox %.2f dB\n", name.c_str(), ours, theirs);
                EXPECT_GE(ours, theirs);
            }
        }
    }
}

}  // namespace
}  // namespace qel
