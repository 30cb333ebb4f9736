// Process-heap blocks and the multiply-divide that sizes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qel {

// a * b / c with a 64-bit intermediate, rounded to nearest with halves away
// from zero; -1 when c is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// Largest block we ever ask the heap for. Estimates above it (or negative
// ones, such as a -1 from MulDiv) mean "cannot size this": callers give up on
// the call instead of allocating from a wrapped value.
inline constexpr int64_t kMaxHeapBlock = int64_t{1} << 30;

// estimate + slack as a byte count, or -1 when the estimate is unusable.
inline int64_t SizeWithSlack(int64_t estimate, int64_t slack) {
    if (estimate < 0 || slack < 0 || estimate > kMaxHeapBlock - slack) return -1;
    return estimate + slack;
}

// One block from the process heap, owned. Allocation failure is a result
// (Allocate returns false), never an exception. size() is the real capacity;
// every writer into the block is bounded by it.
class CHeapBlock {
public:
    CHeapBlock() = default;
    CHeapBlock(const CHeapBlock&) = delete;
    CHeapBlock& operator=(const CHeapBlock&) = delete;
    CHeapBlock(CHeapBlock&& other) noexcept { Swap(other); }
    CHeapBlock& operator=(CHeapBlock&& other) noexcept {
        if (this != &other) {
            Free();
            Swap(other);
        }
        return *this;
    }
    virtual ~CHeapBlock() { Free(); }

    // Replaces the block by a new one of `bytes` bytes (contents undefined
    // unless zero is set). A request of 0 bytes gives an empty, valid block.
    bool Allocate(int64_t bytes, bool zero = false);
    // Makes the block at least `bytes` long, keeping its contents.
    bool Grow(int64_t bytes);
    void Free();

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    int32_t capacity32() const {
        return m_size > size_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(m_size);
    }
    bool empty() const { return m_size == 0; }
    int16_t* samples() { return reinterpret_cast<int16_t*>(m_data); }
    const int16_t* samples() const { return reinterpret_cast<const int16_t*>(m_data); }

private:
    void Swap(CHeapBlock& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace qel
