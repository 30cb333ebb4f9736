// A small host: makes two seconds of a tone sweeping from 300 to 1500 Hz, pushes it through the
// engine in every format this build carries, and reports what came back.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace {

struct Job {
    const char* name;
    int32_t type;
    std::function<void(qel::CZanthe2&)> select;
};

std::vector<int16_t> Tone(int rate, int channels, double seconds) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        // A sweep from 300 to 1500 Hz: unlike a steady tone it matches itself
        // at one delay only.
        const double t = double(i) / rate;
        const double v = 12000.0 * std::sin(2 * M_PI * (300.0 * t + 300.0 * t * t));
        for (int c = 0; c < channels; ++c) pcm[i * channels + c] = static_cast<int16_t>(std::lround(v));
    }
    return pcm;
}

// SNR of `got` against `ref`, at the codec delay (in samples, up to 3000)
// that fits best: MP3 and MP2 streams start with the encoder's delay.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t& delay) {
    double best = -INFINITY;
    delay = 0;
    for (size_t d = 0; d <= 3000 && d < got.size(); ++d) {
        // The same window for every delay, so that only the alignment differs.
        const size_t n = std::min(ref.size() - 3000, got.size() - d);
        double sig = 0, err = 0;
        for (size_t i = 0; i < n; ++i) {
            const double e = double(ref[i]) - got[i + d];
            sig += double(ref[i]) * ref[i];
            err += e * e;
        }
        const double snr = err == 0 ? INFINITY : 10 * std::log10(sig / err);
        if (snr > best) best = snr, delay = d;
        if (err == 0) break;
    }
    return best;
}

}  // namespace

int main() {
    const int rate = 8000, channels = 1;
    const std::vector<int16_t> tone = Tone(rate, channels, 2.0);
    const Job jobs[] = {
        {"G.721", qel::G721, [](qel::CZanthe2& e) { e.SetFormatG721(8000); }},
        {"G.726 4-bit", qel::G726, [](qel::CZanthe2& e) { e.SetFormatG726(8000, 4); }},
        {"G.723 3-bit", qel::G723, [](qel::CZanthe2& e) { e.SetFormatG723(8000, 3); }},
        {"VOX", qel::VOX, [](qel::CZanthe2& e) { e.SetFormatVOX(8000); }},
        {"PCM 16-bit", qel::WAV, [](qel::CZanthe2& e) { e.SetFormatPCM(8000, 1, 16); }},
        {"A-law", qel::WAV, [](qel::CZanthe2& e) { e.SetFormatALAW(8000, 1); }},
        {"GSM 6.10", qel::WAV, [](qel::CZanthe2& e) { e.SetFormatGSM(8000); }},
        {"MP3", qel::MP3, [](qel::CZanthe2& e) { e.SetFormatMP3(8000, 32, 1); }},
        {"MP2", qel::MP2, [](qel::CZanthe2& e) { e.SetFormatMP2(16000, 64, 1); }},
        {"Ogg Vorbis", qel::OGG, [](qel::CZanthe2& e) { e.SetFormatOggVorbis(8000, 1, 16); }},
    };

    std::printf("tone: %zu samples, %d Hz, %d channel(s)\n", tone.size(), rate, channels);
    int ran = 0;
    for (const Job& job : jobs) {
        qel::CZanthe2 engine;
        engine.SetFormatArray(rate, channels);
        job.select(engine);
        const int32_t encAlign = engine.InitEncoder(job.type);
        const int32_t decAlign = engine.InitDecoder(job.type);
        std::vector<uint8_t> coded;
        // Blocks of 1000 samples, then the empty call that ends the stream.
        for (size_t pos = 0; pos < tone.size(); pos += 1000) {
            const size_t n = std::min<size_t>(1000, tone.size() - pos);
            auto out = engine.EncodeArray(std::span<const int16_t>(tone.data() + pos, n));
            coded.insert(coded.end(), out.begin(), out.end());
        }
        auto tail = engine.EncodeArray({});
        coded.insert(coded.end(), tail.begin(), tail.end());
        if (coded.empty()) {
            std::printf("%-12s not available in this build (block align %d/%d)\n", job.name, encAlign, decAlign);
            continue;
        }
        std::vector<int16_t> decoded;
        for (size_t pos = 0; pos < coded.size(); pos += 512) {
            const size_t n = std::min<size_t>(512, coded.size() - pos);
            auto out = engine.DecodeArray(std::span<const uint8_t>(coded.data() + pos, n));
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        auto rest = engine.DecodeArray(std::span<const uint8_t>());
        decoded.insert(decoded.end(), rest.begin(), rest.end());
        ++ran;
        size_t delay = 0;
        const double snr = SnrDb(tone, decoded, delay);
        std::printf("%-12s %7zu samples -> %7zu bytes -> %7zu samples, SNR %.1f dB at a delay of %zu\n", job.name,
                    tone.size(), coded.size(), decoded.size(), snr, delay);
    }
    std::printf("%d format(s) round-tripped\n", ran);
    return 0;
}
