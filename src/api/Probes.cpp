// The two availability probes: fixed rules, no engine state.
#include "qelzanthe2/Zanthe2.h"

namespace qel {

bool CZanthe2::IsFormatMpegAvailable(int32_t Frequency, int32_t, int32_t Bitrate) const {
    if (Frequency <= 11025 && Bitrate >= 96) return false;
    if (Frequency <= 24000 && Bitrate >= 192) return false;
    if (Frequency >= 32000 && Bitrate <= 24) return false;
    return true;
}

bool CZanthe2::IsFormatOggVorbisAvailable(int32_t Frequency, int32_t Channels, int32_t NominalBitrate,
                                          int32_t MinBitrate, int32_t MaxBitrate) const {
    struct Window {
        int32_t rate, monoMin, monoMax, otherMin, otherMax;
    };
    static constexpr Window kWindows[] = {
        {8000, 8, 24, 16, 48},     {11025, 48, 48, 48, 64},   {12000, 32, 48, 48, 96},
        {16000, 48, 96, 48, 192},  {22050, 32, 56, 48, 160},  {24000, 32, 56, 48, 160},
        {32000, 48, 112, 48, 192}, {44100, 48, 128, 48, 256}, {48000, 48, 192, 48, 320},
    };
    // A rate outside the table gets the window [Channels, Channels], so only
    // bit rates of 0 (not tested) or equal to the channel argument pass.
    int32_t lo = Channels, hi = Channels;
    for (const Window& w : kWindows) {
        if (w.rate == Frequency) {
            lo = Channels == 1 ? w.monoMin : w.otherMin;
            hi = Channels == 1 ? w.monoMax : w.otherMax;
            break;
        }
    }
    for (const int32_t v : {MinBitrate, MaxBitrate, NominalBitrate})
        if (v != 0 && (v < lo || v > hi)) return false;
    return true;
}

}  // namespace qel
