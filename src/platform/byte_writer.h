// Where a codec adapter's bytes go while a call runs: the adapters of the
// pulling libraries (libFLAC, libopusenc) write from their callbacks, and the
// caller decides where that is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Appends `n` bytes; false when they cannot be kept. A writer that can also
// lend room at its end (reserve, then commit what was written there) spares
// a decoder its own buffer.
struct ByteWriter {
    void* context = nullptr;
    bool (*append)(void* context, const uint8_t* bytes, size_t n) = nullptr;
    uint8_t* (*reserve)(void* context, size_t n) = nullptr;
    void (*commit)(void* context, size_t n) = nullptr;
    bool Write(const uint8_t* bytes, size_t n) const { return append && append(context, bytes, n); }
    // Room for n bytes at the end, or nullptr (then Write instead).
    uint8_t* Reserve(size_t n) const { return reserve ? reserve(context, n) : nullptr; }
    void Commit(size_t n) const {
        if (commit) commit(context, n);
    }
};

}  // namespace qel
