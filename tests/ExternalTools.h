// The independent command-line encoders and decoders (lame, oggenc, oggdec)
// make reference streams at test time, in a directory of the test's own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel::test {

class CToolDir {
public:
    CToolDir() {
        char pattern[] = "/tmp/qel_tools_XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        m_dir = dir != nullptr ? dir : "";
    }
    ~CToolDir() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    CToolDir(const CToolDir&) = delete;
    CToolDir& operator=(const CToolDir&) = delete;

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs a shell command in the directory; true when it exited 0.
    bool Run(const std::string& command) const {
        const std::string line = "cd '" + m_dir + "' && " + command + " >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    template <class T>
    void Write(const std::string& name, const std::vector<T>& data) const {
        std::ofstream f(Path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(T)));
    }
    std::vector<uint8_t> Read(const std::string& name) const {
        std::ifstream f(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    std::vector<int16_t> ReadSamples(const std::string& name) const {
        const std::vector<uint8_t> b = Read(name);
        std::vector<int16_t> s(b.size() / 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
        return s;
    }

private:
    std::string m_dir;
};

// Decodes `s` through an engine of format type `type` with the host format
// (rate, channels), in blocks of `block` bytes, then ends the stream.
inline std::vector<int16_t> EngineDecode(int32_t type, const std::vector<uint8_t>& s, int32_t rate,
                                         int32_t channels, size_t block) {
    CZanthe2 e;
    e.SetFormatArray(rate, channels);
    e.InitDecoder(type);
    std::vector<int16_t> pcm;
    for (size_t pos = 0; pos < s.size();) {
        const size_t n = std::min(block, s.size() - pos);
        const auto out = e.DecodeArray(std::span<const uint8_t>(s.data() + pos, n));
        pcm.insert(pcm.end(), out.begin(), out.end());
        pos += n;
    }
    const auto tail = e.DecodeArray(std::span<const uint8_t>());
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    return pcm;
}

// A tone per channel: channel c at hz[c], interleaved.
inline std::vector<int16_t> Tones(int32_t rate, const std::vector<double>& hz, int32_t frames, double amp = 6000.0) {
    const size_t channels = hz.size();
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz[c] * i / rate)));
    return pcm;
}

// The level of one frequency in channel `channel` of interleaved samples
// (Goertzel over frames [from, from + count)), as an amplitude.
inline double ToneLevel(const std::vector<int16_t>& pcm, int32_t channels, int32_t channel, int64_t from,
                        int64_t count, double hz, int32_t rate) {
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int64_t i = from; i < from + count; ++i) {
        const size_t at = static_cast<size_t>(i * channels + channel);
        if (at >= pcm.size()) break;
        const double s0 = pcm[at] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

}  // namespace qel::test
