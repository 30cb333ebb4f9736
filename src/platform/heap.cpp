#include "platform/heap.h"

#include <cstdlib>
#include <limits>

namespace qel {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t product = int64_t{a} * int64_t{b};
    int64_t q = product / c;
    const int64_t rem = product % c;
    // Halves go away from zero: compare twice the remainder with the divisor.
    const int64_t twice = rem < 0 ? -2 * rem : 2 * rem;
    const int64_t absC = c < 0 ? -int64_t{c} : int64_t{c};
    if (twice >= absC) q += ((product < 0) != (c < 0)) ? -1 : 1;
    if (q > std::numeric_limits<int32_t>::max() || q < std::numeric_limits<int32_t>::min()) return -1;
    return static_cast<int32_t>(q);
}

bool CHeapBlock::Allocate(int64_t bytes, bool zero) {
    Free();
    if (bytes < 0 || bytes > kMaxHeapBlock) return false;
    if (bytes == 0) return true;
    void* p = zero ? std::calloc(static_cast<size_t>(bytes), 1) : std::malloc(static_cast<size_t>(bytes));
    if (p == nullptr) return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = static_cast<size_t>(bytes);
    return true;
}

bool CHeapBlock::Grow(int64_t bytes) {
    if (bytes < 0 || bytes > kMaxHeapBlock) return false;
    if (static_cast<size_t>(bytes) <= m_size) return true;
    void* p = std::realloc(m_data, static_cast<size_t>(bytes));
    if (p == nullptr) return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = static_cast<size_t>(bytes);
    return true;
}

void CHeapBlock::Free() {
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace qel
