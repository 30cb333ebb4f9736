// An independent check of MP3 streams: decodes them with libmpg123 and lines
// the result up against the input.
#pragma once

#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace qel::test {

struct DecodedStream {
    bool ok = false;
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> pcm;  // interleaved
};

// A feed handle with 16-bit output at every rate, mono or stereo; null when
// none can be had.
inline mpg123_handle* NewFeedHandle(long flags) {
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | flags, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        return nullptr;
    }
    return mh;
}

// `lastFrameToo`: the bytes are the whole stream, so that its last frame
// (a one-frame stream's only one) decodes without the next header that the
// library otherwise waits for to confirm it.
inline DecodedStream DecodeMp3(const std::vector<uint8_t>& bytes, bool lastFrameToo = false) {
    DecodedStream d;
    mpg123_handle* mh = NewFeedHandle(lastFrameToo ? MPG123_NO_READAHEAD : 0);
    if (mh == nullptr) return d;
    std::vector<unsigned char> out(1 << 16);
    const unsigned char* in = bytes.data();
    size_t inSize = bytes.size();
    bool failed = false;
    for (;;) {
        size_t done = 0;
        const int r = mpg123_decode(mh, in, inSize, out.data(), out.size(), &done);
        in = nullptr;
        inSize = 0;
        if (r == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &d.rate, &d.channels, &enc);
        }
        const auto* s = reinterpret_cast<const int16_t*>(out.data());
        d.pcm.insert(d.pcm.end(), s, s + done / 2);
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            failed = true;
            break;
        }
    }
    mpg123_delete(mh);
    d.ok = !failed && d.rate > 0;
    return d;
}

struct Segment {
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> pcm;
};

// libmpg123 in its gapless mode (an encoder's tag frame trims delay and
// padding), one segment per format the stream takes.
inline std::vector<Segment> ReferenceDecode(const std::vector<uint8_t>& bytes) {
    std::vector<Segment> out;
    mpg123_handle* mh = NewFeedHandle(MPG123_GAPLESS);
    if (mh == nullptr) return out;
    mpg123_feed(mh, bytes.data(), bytes.size());
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t done = 0;
        const int r = mpg123_decode_frame(mh, &num, &audio, &done);
        if (r == MPG123_NEW_FORMAT) {
            Segment s;
            int enc = 0;
            mpg123_getformat(mh, &s.rate, &s.channels, &enc);
            out.push_back(s);
            continue;
        }
        if (r != MPG123_OK) break;
        const auto* p = reinterpret_cast<const int16_t*>(audio);
        if (!out.empty()) out.back().pcm.insert(out.back().pcm.end(), p, p + done / 2);
    }
    mpg123_delete(mh);
    return out;
}

// The delay (in frames) at which the decoded first channel best matches the
// input, searched up to maxLag frames.
inline int BestLag(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels, int maxLag) {
    const size_t frames = input.size() / channels;
    const size_t decodedFrames = decoded.size() / channels;
    double best = -1e300;
    int bestLag = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double sum = 0;
        for (size_t i = 0; i < frames && i + lag < decodedFrames; i += 2)
            sum += static_cast<double>(input[i * channels]) * decoded[(i + lag) * channels];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

// Signal-to-noise ratio in dB of the decoded stream against every input
// value, after the delay and after the level that fits best (the encoder
// lowers the level a little at some bit rates); decoded values missing count
// as errors. `gain` receives that level.
inline double SnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels, int lag,
                    double* gain = nullptr) {
    const size_t offset = static_cast<size_t>(lag) * channels;
    auto at = [&](size_t i) { return offset + i < decoded.size() ? static_cast<double>(decoded[offset + i]) : 0.0; };
    double xy = 0, yy = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        xy += input[i] * at(i);
        yy += at(i) * at(i);
    }
    const double g = yy > 0 ? xy / yy : 1.0;
    if (gain) *gain = g;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        const double x = input[i];
        const double e = x - g * at(i);
        signal += x * x;
        noise += e * e;
    }
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

// A tone gliding from 300 Hz up to 15 % of the rate, so that the delay has
// one clear best match; both channels differ in phase.
inline std::vector<int16_t> GlidingTone(int rate, int channels, int frames, double amplitude = 8000) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    const double f0 = 300, f1 = 0.15 * rate;
    const double seconds = static_cast<double>(frames) / rate;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase + c)));
    }
    return pcm;
}

}  // namespace qel::test
