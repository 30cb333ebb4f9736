// What the engine keeps inside, for tests and the automation layer: the
// format selections and the two pipelines. Not part of the public headers.
#pragma once

#include "pipeline/Compress.h"
#include "pipeline/Decompress.h"
#include "pipeline/FormatSelections.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {

struct EngineAccess {
    static const FormatSelections& Selections(const CZanthe2& e) { return *e.m_formats; }
    static const CCompress& EncoderPipeline(const CZanthe2& e) { return *e.m_encoder; }
    static const CDecompress& DecoderPipeline(const CZanthe2& e) { return *e.m_decoder; }
    // The option the last set-up refusal of a direction blames ("" for none).
    static const char* RefusedOption(const CZanthe2& e, bool encoder) {
        return encoder ? e.m_encoderRefusedOption : e.m_decoderRefusedOption;
    }
};

}  // namespace qel
