// Where a codec adapter's bytes go while a call runs: the adapters of the
// pulling libraries (libFLAC, libopusenc) write from their callbacks, and the
// caller decides where that is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Appends `n` bytes; false when they cannot be kept.
struct ByteWriter {
    void* context = nullptr;
    bool (*append)(void* context, const uint8_t* bytes, size_t n) = nullptr;
    bool Write(const uint8_t* bytes, size_t n) const { return append && append(context, bytes, n); }
};

}  // namespace qel
