#include "platform/acm/AcmCodec.h"

#include <cstring>

namespace qel {

uint32_t CAcmCodec::PadAndConvert(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                                  uint32_t& used) {
    used = 0;
    if (bytes == 0 || bytes >= m_sourceBlock) return 0;
    if (m_pad.size() < m_sourceBlock && !m_pad.Allocate(m_sourceBlock)) return 0;
    std::memcpy(m_pad.data(), source, bytes);
    std::memset(m_pad.data() + bytes, 0, m_sourceBlock - bytes);
    Convert(m_pad.data(), destination, 1);
    used = bytes;
    return m_destinationBlock;
}

}  // namespace qel
