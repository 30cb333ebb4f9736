// Encodes a second of a tone to G.726 and to MP3, decodes the G.726 again,
// and prints the sizes; exits 1 when the engine refuses a set-up.
#include <cmath>
#include <cstdio>
#include <vector>

#include "qelzanthe2/Host.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

std::vector<int16_t> Tone(int rate, int channels) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate * channels));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440.0 * double(i / channels) / rate)));
    return pcm;
}

}  // namespace

int main() {
    qel::CZanthe2 engine;
    engine.SetFormatArray(qel::FQ_8_KHZ, qel::MONO);
    engine.SetFormatG726(8000, 4);
    engine.InitEncoder(qel::G726);
    std::vector<uint8_t> g726 = engine.EncodeArray(Tone(8000, 1));
    const std::vector<uint8_t> tail = engine.EncodeArray({});
    g726.insert(g726.end(), tail.begin(), tail.end());

    engine.InitDecoder(qel::G726);
    std::vector<int16_t> pcm = engine.DecodeArray(g726);
    const std::vector<int16_t> rest = engine.DecodeArray(std::span<const uint8_t>{});
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    std::printf("g726: %zu bytes, %zu samples back\n", g726.size(), pcm.size());

    // MP3 settings of their own, handed to the engine.
    qel::ComPtr<qel::CZanthe2LameEnc> settings = qel::CZanthe2LameEnc::Create();
    settings->SetParamsFromCommandLine("-b 128 -m j");
    engine.SetFormatArray(qel::FQ_44_KHZ, qel::STEREO);
    engine.SetFormatMP3Ex(settings.get());
    engine.InitEncoder(qel::MP3);
    if (!engine.EncoderReady()) {
        std::fprintf(stderr, "mp3: %s\n", qel::Mp3EncoderLibraryStatus().c_str());
        return 1;
    }
    std::vector<uint8_t> mp3 = engine.EncodeArray(Tone(44100, 2));
    const std::vector<uint8_t> mp3Tail = engine.EncodeArray({});
    std::printf("mp3: %zu bytes (%s)\n", mp3.size() + mp3Tail.size(), qel::Mp3EncoderLibraryStatus().c_str());
    return g726.empty() || pcm.empty() || mp3.empty() ? 1 : 0;
}
