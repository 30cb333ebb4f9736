// The wave format record and the 180-byte format buffer that carries one
// record with its extra bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes packed");

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 2;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 6;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 7;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;
inline constexpr uint16_t WAVE_FORMAT_DSPGROUP_TRUESPEECH = 34;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 49;

// A WAVEFORMATEX followed by up to 162 extra bytes; bytes past what a record
// sets are zero.
class CAcmFormatBuffer {
public:
    static constexpr size_t kSize = 180;
    static constexpr size_t kMaxExtra = kSize - sizeof(WAVEFORMATEX);

    CAcmFormatBuffer() { m_bytes.fill(0); }

    WAVEFORMATEX Header() const {
        WAVEFORMATEX wf;
        std::memcpy(&wf, m_bytes.data(), sizeof wf);
        return wf;
    }
    void SetHeader(const WAVEFORMATEX& wf) { std::memcpy(m_bytes.data(), &wf, sizeof wf); }
    uint8_t* Extra() { return m_bytes.data() + sizeof(WAVEFORMATEX); }
    const uint8_t* Extra() const { return m_bytes.data() + sizeof(WAVEFORMATEX); }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }

    // Little-endian 16-bit access to the extra bytes (offset counted from the
    // start of the extra part).
    void PutExtra16(size_t offset, uint16_t v) {
        if (offset + 2 > kMaxExtra) return;
        Extra()[offset] = static_cast<uint8_t>(v & 0xFF);
        Extra()[offset + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t GetExtra16(size_t offset) const {
        if (offset + 2 > kMaxExtra) return 0;
        return static_cast<uint16_t>(Extra()[offset] | (Extra()[offset + 1] << 8));
    }

    bool operator==(const CAcmFormatBuffer& o) const { return m_bytes == o.m_bytes; }

private:
    std::array<uint8_t, kSize> m_bytes;
};

// A PCM record as the converter keeps it: tag 1, no extra bytes, block align
// and byte rate derived from the other fields.
inline WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    wf.nBlockAlign = static_cast<uint16_t>((uint32_t{channels} * bits) / 8);
    wf.nAvgBytesPerSec = uint32_t{wf.nBlockAlign} * rate;
    wf.cbSize = 0;
    return wf;
}

}  // namespace qel
