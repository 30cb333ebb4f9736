// The kinds without a codec (MPC, and the types that have no kind): accepted,
// and every value or byte is used up without output.
#pragma once

#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderNone final : public CStreamEncoder {
public:
    bool Open(const FormatSelections&, PcmFormat&) override { return true; }
    int32_t Encode(const int16_t*, int32_t count, COutputSink&) override { return count; }
    void Finish(const int16_t*, int32_t, COutputSink&) override {}
};

class CDecoderNone final : public CStreamDecoder {
public:
    bool Open(const FormatSelections&) override { return true; }
    PcmFormat Format() const override { return {}; }
    // The bytes are dropped, so that the engine's carry-over cannot grow.
    int32_t Decode(const uint8_t*, int32_t n, COutputSink&) override { return n; }
    int32_t Finish(const uint8_t*, int32_t, COutputSink&) override { return 0; }
};

}  // namespace qel
