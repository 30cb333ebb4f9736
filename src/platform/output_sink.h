// Where a codec's output goes: every writer appends behind what the sink
// already holds, in the host's own result where there is one, so that no
// block is written once and copied on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <exception>
#include <vector>

#include "platform/heap.h"

namespace qel {

class COutputSink {
public:
    virtual ~COutputSink() = default;
    COutputSink(const COutputSink&) = delete;
    COutputSink& operator=(const COutputSink&) = delete;

    // Bytes held, those that were there before the first writer included.
    int64_t Size() const { return m_size; }
    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    // Bytes writable behind the end without growing, at most INT32_MAX.
    int32_t Room() const {
        const int64_t room = m_capacity - m_size;
        return room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
    }
    // Room for at least `more` bytes behind the end; the write position, or
    // nullptr when the room cannot be had. Every pointer from an earlier call
    // is stale after it.
    uint8_t* Reserve(int64_t more) {
        if (more < 0 || more > kMaxHeapBlock) return nullptr;
        if (m_size + more > m_capacity && !Resize(m_size + more)) return nullptr;
        return m_data + m_size;
    }
    int16_t* ReserveSamples(int64_t count) { return reinterpret_cast<int16_t*>(Reserve(2 * count)); }
    // The writer put `bytes` bytes at the reserved place; bounded by the room.
    void Commit(int64_t bytes) {
        if (bytes <= 0) return;
        m_size += bytes < m_capacity - m_size ? bytes : m_capacity - m_size;
    }
    void CommitSamples(int64_t count) { Commit(2 * count); }
    bool Append(const void* bytes, int64_t count) {
        if (count <= 0) return true;
        uint8_t* at = Reserve(count);
        if (at == nullptr) return false;
        std::memcpy(at, bytes, static_cast<size_t>(count));
        m_size += count;
        return true;
    }
    // Drops what lies behind `size` bytes (a writer taking back its output).
    void Truncate(int64_t size) {
        if (size >= 0 && size < m_size) m_size = size;
    }

protected:
    COutputSink() = default;
    // Makes the storage at least `bytes` long, keeping the first Size()
    // bytes, and grows the memory behind it geometrically so that many small
    // appends stay cheap; sets m_data and m_capacity. False when it cannot.
    virtual bool Resize(int64_t bytes) = 0;

    uint8_t* m_data = nullptr;
    int64_t m_capacity = 0;
    int64_t m_size = 0;
};

// A sink over a heap block of the pipeline's own (a scratch the converter
// reads from), starting empty.
class CBlockSink final : public COutputSink {
public:
    explicit CBlockSink(CHeapBlock& block) : m_block(block) {
        m_data = block.data();
        m_capacity = static_cast<int64_t>(block.size());
    }
    // Empties the sink for the next writer; the storage stays.
    void Clear() { m_size = 0; }

private:
    bool Resize(int64_t bytes) override {
        const int64_t step = m_capacity + m_capacity / 2;
        if (!(step > bytes && m_block.Grow(step)) && !m_block.Grow(bytes)) return false;
        m_data = m_block.data();
        m_capacity = static_cast<int64_t>(m_block.size());
        return true;
    }
    CHeapBlock& m_block;
};

// A sink over the host's result array: the codec writes straight into it. The
// array keeps whole elements only; it has its final length after Close (or
// once the sink is gone).
template <class T>
class CVectorSink final : public COutputSink {
public:
    explicit CVectorSink(std::vector<T>& out) : m_out(out) {
        m_data = reinterpret_cast<uint8_t*>(out.data());
        m_capacity = static_cast<int64_t>(out.size() * sizeof(T));
        m_size = m_capacity;
    }
    ~CVectorSink() override {
        if (!m_closed) Close();
    }
    // The caller expects about `bytes` in all: memory for them is set aside
    // (not written) so that the array need not move while it fills.
    void Expect(int64_t bytes) {
        if (m_closed || bytes <= m_size || bytes > kMaxHeapBlock) return;
        try {
            m_out.reserve(static_cast<size_t>(bytes) / sizeof(T) + 1);
        } catch (const std::exception&) {
            // Only a hint: the array grows as it fills instead.
        }
        m_data = reinterpret_cast<uint8_t*>(m_out.data());
    }
    // Trims the array to the whole elements written. Once only: the array
    // may be moved away after it (returned), and must not be touched then.
    void Close() {
        if (m_closed) return;
        m_closed = true;
        m_out.resize(static_cast<size_t>(m_size) / sizeof(T));
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    bool Resize(int64_t bytes) override {
        if (m_closed) return false;
        const size_t count = static_cast<size_t>((bytes + sizeof(T) - 1) / sizeof(T));
        try {
            if (count > m_out.capacity()) m_out.reserve(std::max(count, m_out.capacity() + m_out.capacity() / 2));
            // Only what a writer asked for is initialised; the rest of the
            // memory stays untouched until it is needed.
            m_out.resize(count);
        } catch (const std::exception&) {
            return false;
        }
        m_data = reinterpret_cast<uint8_t*>(m_out.data());
        m_capacity = static_cast<int64_t>(m_out.size() * sizeof(T));
        return true;
    }
    std::vector<T>& m_out;
    bool m_closed = false;
};

}  // namespace qel
