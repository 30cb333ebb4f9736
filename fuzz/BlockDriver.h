// Shared driver of the fuzz targets: cuts the input into length-prefixed
// blocks, caps their number, and hands each over in a heap buffer of exactly
// its size, so that a read past a block's end is caught by the sanitizer.
// Targets that drive a whole host session read a step before each block:
// another block, the end of the stream, or a new set-up of the direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace qel::fuzz {

class CBlockReader {
public:
    CBlockReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // A byte of set-up (0 once the input is used up).
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t Word() {
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | (Byte() << 8));
    }
    bool AtEnd() const { return m_pos >= m_size; }

    // The next block: a 16-bit little-endian length (wrapped into `limit`)
    // and that many bytes, or what is left of the input. False when the
    // input is used up or the block cap is reached.
    bool NextBlock(std::unique_ptr<uint8_t[]>& block, size_t& length, size_t limit = 8192) {
        if (m_pos >= m_size || m_blocks >= kMaxBlocks) return false;
        ++m_blocks;
        size_t want = Word();
        if (limit > 0) want %= (limit + 1);
        length = want < m_size - m_pos ? want : m_size - m_pos;
        block.reset(new uint8_t[length]);
        if (length) std::memcpy(block.get(), m_data + m_pos, length);
        m_pos += length;
        return true;
    }

    // What the host does next. Mostly blocks; ends and new set-ups often
    // enough that a run holds several streams.
    enum class Step { kBlock, kEnd, kRestart };
    Step NextStep() {
        if (m_pos >= m_size || m_steps >= kMaxBlocks) return Step::kBlock;  // NextBlock then ends the run
        ++m_steps;
        const uint8_t b = Byte();
        return b < 208 ? Step::kBlock : b < 240 ? Step::kEnd : Step::kRestart;
    }

    // Plays a host session until the input is used up: at each step a block
    // (no longer than `limit`) goes to `onBlock(data, length)`, or the stream
    // ends (`onEnd()`), or the direction is set up anew (`onRestart()`).
    template <class OnBlock, class OnEnd, class OnRestart>
    void Session(OnBlock onBlock, OnEnd onEnd, OnRestart onRestart, size_t limit = 8192) {
        std::unique_ptr<uint8_t[]> block;
        size_t length = 0;
        for (;;) {
            const Step step = NextStep();
            if (step == Step::kEnd) {
                onEnd();
            } else if (step == Step::kRestart) {
                onRestart();
            } else if (NextBlock(block, length, limit)) {
                onBlock(block.get(), length);
            } else {
                return;
            }
        }
    }

    static constexpr int kMaxBlocks = 64;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    int m_blocks = 0;
    int m_steps = 0;
};

}  // namespace qel::fuzz
