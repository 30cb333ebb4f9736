#include "PcmFile.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstring>

namespace qel::cli {

namespace {

constexpr sf_count_t kFramesPerRead = 4096;

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The major format libsndfile names for the file's extension; WAV otherwise.
int MajorFormatFor(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count && !ext.empty(); ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
        if (info.extension && ext == info.extension) return info.format;
    }
    if (ext == "aif") return SF_FORMAT_AIFF;
    return SF_FORMAT_WAV;
}

// Raw PCM is little-endian whatever the host.
void ToLittleEndian(const int16_t* in, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(in[i]);
        out[2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace

void CPcmFile::SoundCloser::operator()(sf_private_tag* f) const {
    sf_close(f);
}
void CPcmFile::FileCloser::operator()(std::FILE* f) const {
    std::fclose(f);
}

CPcmFile::CPcmFile() = default;
CPcmFile::~CPcmFile() = default;

bool CPcmFile::IsRaw(const std::string& name) {
    return name == "-" || EndsWith(Lower(name), ".raw");
}

bool CPcmFile::OpenRead(const std::string& name) {
    if (name == "-") {
        m_raw = stdin;
        return true;
    }
    if (IsRaw(name)) {
        m_file.reset(std::fopen(name.c_str(), "rb"));
        if (!m_file) {
            m_error = "cannot open " + name + ": " + std::strerror(errno);
            return false;
        }
        m_raw = m_file.get();
        struct stat st {};
        if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_total = st.st_size / 2;
        return true;
    }
    SF_INFO info{};
    m_sound.reset(sf_open(name.c_str(), SFM_READ, &info));
    if (!m_sound) {
        m_error = "cannot open " + name + ": " + sf_strerror(nullptr);
        return false;
    }
    m_rate = info.samplerate;
    m_channels = info.channels;
    m_total = info.frames > 0 ? info.frames * info.channels : 0;
    return true;
}

bool CPcmFile::OpenWrite(const std::string& name, int32_t rate, int32_t channels) {
    if (name == "-") {
        m_raw = stdout;
        return true;
    }
    if (IsRaw(name)) {
        m_file.reset(std::fopen(name.c_str(), "wb"));
        if (!m_file) {
            m_error = "cannot create " + name + ": " + std::strerror(errno);
            return false;
        }
        m_raw = m_file.get();
        return true;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = MajorFormatFor(name) | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_sound.reset(sf_open(name.c_str(), SFM_WRITE, &info));
    if (!m_sound) {
        m_error = "cannot create " + name + ": " + sf_strerror(nullptr);
        return false;
    }
    m_rate = rate;
    m_channels = channels;
    m_writing = true;
    return true;
}

size_t CPcmFile::Read(int16_t* samples, size_t n) {
    if (m_raw) {
        std::vector<uint8_t> bytes(2 * n);
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), m_raw) / 2;
        for (size_t i = 0; i < got; ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        return got;
    }
    if (!m_sound) return 0;
    size_t done = 0;
    while (done < n) {
        if (m_pendingPos == m_pending.size()) {
            if (m_eof) break;
            m_pending.resize(static_cast<size_t>(kFramesPerRead) * m_channels);
            const sf_count_t frames = sf_readf_short(m_sound.get(), m_pending.data(), kFramesPerRead);
            m_pending.resize(static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * m_channels);
            m_pendingPos = 0;
            if (frames < kFramesPerRead) m_eof = true;
            if (m_pending.empty()) break;
        }
        const size_t take = std::min(n - done, m_pending.size() - m_pendingPos);
        std::memcpy(samples + done, m_pending.data() + m_pendingPos, take * sizeof(int16_t));
        done += take;
        m_pendingPos += take;
    }
    return done;
}

bool CPcmFile::Write(const int16_t* samples, size_t n) {
    if (n == 0) return !m_writeFailed;
    if (m_raw) {
        std::vector<uint8_t> bytes(2 * n);
        ToLittleEndian(samples, bytes.data(), n);
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_raw) != bytes.size()) m_writeFailed = true;
        return !m_writeFailed;
    }
    if (!m_sound) return false;
    m_pending.insert(m_pending.end(), samples, samples + n);
    const size_t frames = m_pending.size() / static_cast<size_t>(m_channels);
    if (frames > 0) {
        if (sf_writef_short(m_sound.get(), m_pending.data(), static_cast<sf_count_t>(frames)) !=
            static_cast<sf_count_t>(frames))
            m_writeFailed = true;
        m_pending.erase(m_pending.begin(),
                        m_pending.begin() + static_cast<std::ptrdiff_t>(frames * m_channels));
    }
    return !m_writeFailed;
}

bool CPcmFile::Close() {
    if (m_writing && m_sound && !m_pending.empty() && m_channels > 0) {
        m_pending.resize(static_cast<size_t>(m_channels), 0);
        if (sf_writef_short(m_sound.get(), m_pending.data(), 1) != 1) m_writeFailed = true;
        m_pending.clear();
    }
    m_sound.reset();
    if (m_raw && std::fflush(m_raw) != 0) m_writeFailed = true;
    if (m_file && std::fclose(m_file.release()) != 0) m_writeFailed = true;
    m_raw = nullptr;
    return !m_writeFailed;
}

}  // namespace qel::cli
