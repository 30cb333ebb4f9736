// The adapters that write from library callbacks (platform/byte_writer.h)
// append straight to the sink a kind is given.
#pragma once

#include "platform/byte_writer.h"
#include "platform/output_sink.h"

namespace qel {

inline ByteWriter WriterInto(COutputSink& sink) {
    return {
        &sink,
        [](void* context, const uint8_t* bytes, size_t n) {
            return static_cast<COutputSink*>(context)->Append(bytes, static_cast<int64_t>(n));
        },
        [](void* context, size_t n) {
            return static_cast<COutputSink*>(context)->Reserve(static_cast<int64_t>(n));
        },
        [](void* context, size_t n) { static_cast<COutputSink*>(context)->Commit(static_cast<int64_t>(n)); }};
}

}  // namespace qel
