// The one place that maps a codec kind to its implementations.
#include "pipeline/CodecId.h"
#include "pipeline/StreamCodec.h"
#include "pipeline/kinds/DecoderAcm.h"
#include "pipeline/kinds/DecoderG72x.h"
#include "pipeline/kinds/DecoderMpeg.h"
#include "pipeline/kinds/DecoderOgg.h"
#include "pipeline/kinds/DecoderVox.h"
#include "pipeline/kinds/EncoderAcm.h"
#include "pipeline/kinds/EncoderG72x.h"
#include "pipeline/kinds/EncoderMp2.h"
#include "pipeline/kinds/EncoderMp3.h"
#include "pipeline/kinds/EncoderOgg.h"
#include "pipeline/kinds/EncoderVox.h"
#include "pipeline/kinds/NoCodec.h"
#if defined(QEL_HAVE_G722)
#include "pipeline/kinds/DecoderG722.h"
#include "pipeline/kinds/EncoderG722.h"
#endif
#if defined(QEL_HAVE_G729)
#include "pipeline/kinds/DecoderG729.h"
#include "pipeline/kinds/EncoderG729.h"
#endif
#if defined(QEL_HAVE_FLAC)
#include "pipeline/kinds/DecoderFlac.h"
#include "pipeline/kinds/EncoderFlac.h"
#endif
#if defined(QEL_HAVE_OPUS)
#include "pipeline/kinds/DecoderOpus.h"
#include "pipeline/kinds/EncoderOpus.h"
#endif

namespace qel {

std::unique_ptr<CStreamEncoder> MakeStreamEncoder(int32_t codec) {
    switch (codec) {
        case kCodecAcm: return std::make_unique<CEncoderAcm>();
        case kCodecMp3: return std::make_unique<CEncoderMp3>();
        case kCodecMp2: return std::make_unique<CEncoderMp2>();
        case kCodecVox: return std::make_unique<CEncoderVox>();
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: return std::make_unique<CEncoderG72x>(codec);
        case kCodecOggVorbis: return std::make_unique<CEncoderOgg>();
#if defined(QEL_HAVE_G722)
        case kCodecG722: return std::make_unique<CEncoderG722>();
#endif
#if defined(QEL_HAVE_G729)
        case kCodecG729: return std::make_unique<CEncoderG729>();
#endif
#if defined(QEL_HAVE_FLAC)
        case kCodecFlac: return std::make_unique<CEncoderFlac>();
#endif
#if defined(QEL_HAVE_OPUS)
        case kCodecOpus: return std::make_unique<CEncoderOpus>();
#endif
        default: return std::make_unique<CEncoderNone>();
    }
}

std::unique_ptr<CStreamDecoder> MakeStreamDecoder(int32_t codec) {
    switch (codec) {
        case kCodecAcm: return std::make_unique<CDecoderAcm>();
        // Decoding takes any MPEG layer under either kind.
        case kCodecMp3:
        case kCodecMp2: return std::make_unique<CDecoderMpeg>();
        case kCodecVox: return std::make_unique<CDecoderVox>();
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: return std::make_unique<CDecoderG72x>(codec);
        case kCodecOggVorbis: return std::make_unique<CDecoderOgg>();
#if defined(QEL_HAVE_G722)
        case kCodecG722: return std::make_unique<CDecoderG722>();
#endif
#if defined(QEL_HAVE_G729)
        case kCodecG729: return std::make_unique<CDecoderG729>();
#endif
#if defined(QEL_HAVE_FLAC)
        case kCodecFlac: return std::make_unique<CDecoderFlac>();
#endif
#if defined(QEL_HAVE_OPUS)
        case kCodecOpus: return std::make_unique<CDecoderOpus>();
#endif
        default: return std::make_unique<CDecoderNone>();
    }
}

}  // namespace qel
