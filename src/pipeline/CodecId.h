// The internal codec numbers that both pipelines switch on.
#pragma once

#include <cstdint>

#include "qelzanthe2/Constants.h"

namespace qel {

enum CodecId : int32_t {
    kCodecNone = 0,     // nothing selected
    kCodecAcm = 1,      // every WAV format, PCM included
    kCodecMp3 = 2,
    kCodecMp2 = 3,      // encoding Layer II; decoding takes any MPEG layer
    kCodecVox = 4,
    kCodecG721 = 5,
    kCodecG723 = 6,
    kCodecG726 = 7,
    kCodecMpc = 9,      // accepted, no codec
    kCodecOggVorbis = 10,
    kCodecG722 = 11,
    kCodecG729 = 12,
    kCodecFlac = 13,
    kCodecOpus = 14,
    kCodecNoKind = -1,  // the host's type has no codec
};

// The array format and every codec format must be something the converter
// and the codecs can run on: the engine's range of rates and channel counts
// (qelzanthe2/Constants.h). Beyond it a rate is taken as damage or a mistake,
// and it bounds what the converter makes of a block (at most the ratio of the
// highest rate to the lowest).
inline bool IsUsablePcmFormat(int32_t rate, int32_t channels) {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate && channels >= kMinChannels && channels <= kMaxChannels;
}

}  // namespace qel
