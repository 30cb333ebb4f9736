// G.722 wideband ADPCM at 16 kHz, one mono stream per object and direction.
// Bytes are one octet per pair of samples, the higher band's two bits on
// top: at 56 and 48 kbit/s the lowest one or two bits of every octet carry
// no audio (written as zero, ignored when read), which is the layout of raw
// G.722 files and of ffmpeg's `-f g722`. spandsp does the coding; its header
// stays in G722.cpp.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

class CG722 {
  public:
    static constexpr int32_t kRate = 16000;

    CG722();
    virtual ~CG722();
    CG722(const CG722&) = delete;
    CG722& operator=(const CG722&) = delete;

    static bool IsBitrate(int32_t bitsPerSecond) {
        return bitsPerSecond == 64000 || bitsPerSecond == 56000 || bitsPerSecond == 48000;
    }

    // A fresh state for one direction; false for a bit rate other than 64000,
    // 56000 or 48000 bit/s, or without memory.
    bool OpenEncoder(int32_t bitsPerSecond);
    bool OpenDecoder(int32_t bitsPerSecond);

    // Codes `pairs` pairs of samples (2 * pairs values) into `pairs` octets.
    void Encode(const int16_t* pcm, int32_t pairs, uint8_t* octets);
    // Decodes n octets into 2 * n samples.
    void Decode(const uint8_t* octets, int32_t n, int16_t* pcm);

  private:
    struct Encoder;
    struct Decoder;
    struct Deleter {
        void operator()(Encoder* s) const;
        void operator()(Decoder* s) const;
    };
    std::unique_ptr<Encoder, Deleter> m_encoder;
    std::unique_ptr<Decoder, Deleter> m_decoder;
    // Bits of each octet below the coded ones (0, 1 or 2).
    int m_shift = 0;
};

}  // namespace qel
