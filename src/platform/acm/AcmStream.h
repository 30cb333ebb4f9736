// One open conversion stream of the manager: the two records it converts
// between and the driver's codec that does the work.
#pragma once

#include <memory>

#include "platform/acm/AcmCodec.h"
#include "platform/wave_format.h"

namespace qel {

class CAcmStream {
  public:
    CAcmStream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination, std::unique_ptr<CAcmCodec> codec)
        : m_source(source), m_destination(destination), m_codec(std::move(codec)) {}
    virtual ~CAcmStream() { m_magic = 0; }
    CAcmStream(const CAcmStream&) = delete;
    CAcmStream& operator=(const CAcmStream&) = delete;

    // A handle that never came from acmStreamOpen (or was closed already and
    // not reused) is refused rather than trusted.
    bool IsValid() const { return m_magic == kMagic && m_codec != nullptr; }
    CAcmCodec& Codec() { return *m_codec; }
    const WAVEFORMATEX& Source() const { return m_source; }
    const WAVEFORMATEX& Destination() const { return m_destination; }

  private:
    static constexpr uint32_t kMagic = 0x5341434Du;
    uint32_t m_magic = kMagic;
    WAVEFORMATEX m_source;
    WAVEFORMATEX m_destination;
    std::unique_ptr<CAcmCodec> m_codec;
};

}  // namespace qel
