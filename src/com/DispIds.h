// The dispatch identifiers of the two automation interfaces, each written
// once: the type description and the objects' dispatch both use these.
#pragma once

#include "platform/automation/Automation.h"

namespace qel::dispid {

namespace zanthe2 {
// Each number occurs once in this namespace and all are above zero, so none collides with
// DISPID_UNKNOWN (-1), DISPID_PROPERTYPUT (-3) or the default member's 0. A host that binds early
// stores the number instead of the name, so changing a value breaks such callers even when the
// name stays.
inline constexpr DISPID SetFormatArray = 1;
inline constexpr DISPID InitDecoder = 2;
inline constexpr DISPID InitEncoder = 3;
inline constexpr DISPID EncodeArray = 4;
inline constexpr DISPID DecodeArray = 5;
inline constexpr DISPID IsFormatMpegAvailable = 6;
inline constexpr DISPID IsFormatOggVorbisAvailable = 7;
inline constexpr DISPID ArrayChannels = 10;
inline constexpr DISPID ArrayFrequency = 11;
inline constexpr DISPID CurrentDecoderFormat = 12;
inline constexpr DISPID CurrentEncoderFormat = 13;
inline constexpr DISPID LastErrorNum = 14;
// This entry stands out of sequence: its 35 follows SetFormatMP3Ex at 34, so 35 is already taken
// although the list around here runs through the twenties.
inline constexpr DISPID SetFormatACM_cbArray = 35;
inline constexpr DISPID SetFormatACM = 20;
inline constexpr DISPID SetFormatPCM = 21;
inline constexpr DISPID SetFormatGSM = 22;
inline constexpr DISPID SetFormatADPCM = 23;
inline constexpr DISPID SetFormatALAW = 24;
inline constexpr DISPID SetFormatULAW = 25;
inline constexpr DISPID SetFormatDSP = 26;
inline constexpr DISPID SetFormatOggVorbis = 27;
inline constexpr DISPID SetFormatG721 = 28;
inline constexpr DISPID SetFormatG723 = 29;
inline constexpr DISPID SetFormatG726 = 30;
inline constexpr DISPID SetFormatVOX = 31;
inline constexpr DISPID SetFormatMP2 = 32;
inline constexpr DISPID SetFormatMP3 = 33;
inline constexpr DISPID SetFormatMP3Ex = 34;
// The numbering jumps from 35 to 40 here, and 46 is the highest value in this namespace.
inline constexpr DISPID Resampler = 40;
inline constexpr DISPID EncoderSetupRefusal = 41;
inline constexpr DISPID DecoderSetupRefusal = 42;
inline constexpr DISPID SetFormatG722 = 43;
inline constexpr DISPID SetFormatG729 = 44;
inline constexpr DISPID SetFormatFLAC = 45;
inline constexpr DISPID SetFormatOpus = 46;
}  // namespace zanthe2

namespace lame_enc {
// Numbering starts again at 1, which is SetFormatArray in zanthe2, so an id means something only
// together with its interface.
inline constexpr DISPID SetParamsFromCommandLine = 1;
inline constexpr DISPID SetParamsFromPreset = 2;
inline constexpr DISPID SetParamsFromAltPreset = 3;
inline constexpr DISPID VbrBitrate = 10;
inline constexpr DISPID VbrQuality = 11;
inline constexpr DISPID VbrCodingMethod = 12;
inline constexpr DISPID AbrBitrate = 13;
inline constexpr DISPID TypeStereo = 14;
inline constexpr DISPID EncoderQuality = 15;
inline constexpr DISPID WritingVBRHeader = 16;
inline constexpr DISPID BitReservoir = 17;
inline constexpr DISPID BlockTypeControl = 18;
inline constexpr DISPID ShortBlocks = 19;
inline constexpr DISPID Emphasis = 20;
inline constexpr DISPID StrictISOCompliance = 21;
inline constexpr DISPID StrictlyEnforceMinBitrate = 22;
inline constexpr DISPID ATHControlMode = 23;
inline constexpr DISPID LowPassFrequency = 24;
inline constexpr DISPID HighPassFrequency = 25;
inline constexpr DISPID LowPassWidth = 26;
inline constexpr DISPID HighPassWidth = 27;
// The values step from 27 to 29, so an id can't be worked out from its place in the list.
inline constexpr DISPID ErrorProtection = 29;
inline constexpr DISPID Frequency = 30;
inline constexpr DISPID Channels = 31;
inline constexpr DISPID Bitrate = 32;
}  // namespace lame_enc

}  // namespace qel::dispid
