// The two availability probes: each answers what InitEncoder does for the
// same arguments, by setting up an engine of its own (this one's state is
// not touched).
#include "qelzanthe2/Zanthe2.h"

namespace qel {

// The Layer III encoder, with the selection SetFormatMP3 makes.
bool CZanthe2::IsFormatMpegAvailable(int32_t Frequency, int32_t Channels, int32_t Bitrate) const {
    CZanthe2 trial;
    trial.SetFormatArray(Frequency, Channels);
    trial.SetFormatMP3(Frequency, Bitrate, Channels);
    trial.InitEncoder(MP3);
    return trial.EncoderReady();
}

bool CZanthe2::IsFormatOggVorbisAvailable(int32_t Frequency, int32_t Channels, int32_t NominalBitrate,
                                          int32_t MinBitrate, int32_t MaxBitrate) const {
    CZanthe2 trial;
    trial.SetFormatArray(Frequency, Channels);
    trial.SetFormatOggVorbis(Frequency, Channels, NominalBitrate, MinBitrate, MaxBitrate);
    trial.InitEncoder(OGG);
    return trial.EncoderReady();
}

}  // namespace qel
