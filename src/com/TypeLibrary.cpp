#include "com/TypeLibrary.h"

#include <cstddef>

#include "com/DispIds.h"
#include "qelzanthe2/Constants.h"

namespace qel {

namespace {

constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;
constexpr VARTYPE kSamples = VT_ARRAY | VT_I2;

constexpr ParamDesc Req(std::string_view name, VARTYPE vt, std::string_view type = {}, bool byRef = false) {
    return {name, vt, type, false, 0, byRef};
}
constexpr ParamDesc Opt(std::string_view name, int32_t def, std::string_view type = {}, VARTYPE vt = VT_I4) {
    return {name, vt, type, true, def, false};
}

constexpr std::string_view kFreq = "FrequencyConstants";
constexpr std::string_view kChan = "ChannelsConstants";
constexpr std::string_view kType = "FormatTypeConstants";
constexpr std::string_view kRate = "BitrateConstants";
constexpr std::string_view kBits = "BitsPerSampleConstants";
constexpr std::string_view kErr = "ErrorConstants";
constexpr std::string_view kMethod = "Mp3LameMethodConstants";
constexpr std::string_view kStereo = "Mp3LameTypeStereoConstants";
constexpr std::string_view kResampler = "ResamplerConstants";

// --- IZanthe2 ---------------------------------------------------------------
constexpr ParamDesc pSetFormatArray[] = {Req("Frequency", VT_I4, kFreq), Req("Channels", VT_I4, kChan)};
constexpr ParamDesc pInit[] = {Req("type", VT_I4, kType)};
constexpr ParamDesc pEncodeArray[] = {Req("PCMArray", kSamples)};
constexpr ParamDesc pDecodeArray[] = {Req("CompressArray", kBytes)};
constexpr ParamDesc pMpegAvailable[] = {Opt("Frequency", 44100, kFreq), Opt("Channels", 2, kChan),
                                        Opt("Bitrate", 128, kRate)};
constexpr ParamDesc pOggAvailable[] = {Opt("Frequency", 44100, kFreq), Opt("Channels", 2, kChan),
                                       Opt("NominalBitrate", 128, kRate), Opt("MinBitrate", 0, kRate),
                                       Opt("MaxBitrate", 0, kRate)};
constexpr ParamDesc pAcmCbArray[] = {Req("cbArray", kBytes, {}, true)};
constexpr ParamDesc pAcm[] = {Req("Format", VT_RECORD, "ACMFormat", true)};
constexpr ParamDesc pPcm[] = {Opt("Frequency", 8000, kFreq), Opt("nChannels", 1, kChan),
                              Opt("BitsPerSample", 16, kBits)};
constexpr ParamDesc pFreq8000[] = {Opt("Frequency", 8000, kFreq)};
constexpr ParamDesc pAdpcm[] = {Opt("Frequency", 44100, kFreq), Opt("nChannels", 2, kChan)};
constexpr ParamDesc pG711[] = {Opt("Frequency", 8000, kFreq), Opt("nChannels", 1, kChan)};
constexpr ParamDesc pOgg[] = {Opt("Frequency", 44100, kFreq),      Opt("nChannels", 2, kChan),
                              Opt("NominalBitrate", 128, kRate),   Opt("MinBitrate", 0, kRate),
                              Opt("MaxBitrate", 0, kRate),         Opt("Quality", -1, {}, VT_I2)};
constexpr ParamDesc pG723[] = {Opt("Frequency", 8000, kFreq), Opt("BitsPerSample", 3, kBits)};
constexpr ParamDesc pG726[] = {Opt("Frequency", 8000, kFreq), Opt("BitsPerSample", 4, kBits)};
// Variant 0 is the system's own VOX coder, 1 standard OKI/Dialogic ADPCM, 2
// the same with sox's rounding.
constexpr ParamDesc pVox[] = {Opt("Frequency", 8000, kFreq), Opt("Variant", 0)};
constexpr ParamDesc pMpeg[] = {Opt("Frequency", 44100, kFreq), Opt("Bitrate", 128, kRate),
                               Opt("nChannels", 2, kChan)};
constexpr ParamDesc pMp3Ex[] = {Req("LameFormat", VT_DISPATCH, "IZanthe2LameEnc")};
constexpr ParamDesc pG722[] = {Opt("Bitrate", 64, kRate)};
constexpr ParamDesc pG729[] = {Opt("Packets", 0)};
constexpr ParamDesc pFlac[] = {Opt("Frequency", 44100, kFreq), Opt("nChannels", 2, kChan), Opt("Level", 5),
                               Opt("BlockSize", 0)};
constexpr ParamDesc pOpus[] = {Opt("Frequency", 48000, kFreq), Opt("nChannels", 2, kChan), Opt("Bitrate", 0, kRate),
                               Opt("Complexity", 10),          Opt("Application", 0),      Opt("FrameDuration", 20000),
                               Opt("VBR", 1),                  Opt("DecodeFrequency", 0, kFreq)};

constexpr MemberDesc Method(std::string_view name, DISPID id, std::span<const ParamDesc> params = {},
                            VARTYPE result = VT_EMPTY, std::string_view resultType = {}) {
    return {name, id, MemberKind::Method, result, resultType, params};
}
constexpr MemberDesc Get(std::string_view name, DISPID id, VARTYPE vt, std::string_view type = {}) {
    return {name, id, MemberKind::ReadOnlyProperty, vt, type, {}};
}
constexpr MemberDesc Prop(std::string_view name, DISPID id, VARTYPE vt, std::string_view type = {}) {
    return {name, id, MemberKind::Property, vt, type, {}};
}

// In the order of the interface's entries.
constexpr MemberDesc kZanthe2Members[] = {
    Method("SetFormatArray", dispid::zanthe2::SetFormatArray, pSetFormatArray),
    Method("InitDecoder", dispid::zanthe2::InitDecoder, pInit, VT_I4),
    Method("InitEncoder", dispid::zanthe2::InitEncoder, pInit, VT_I4),
    Method("EncodeArray", dispid::zanthe2::EncodeArray, pEncodeArray, kBytes),
    Method("DecodeArray", dispid::zanthe2::DecodeArray, pDecodeArray, kSamples),
    Method("IsFormatMpegAvailable", dispid::zanthe2::IsFormatMpegAvailable, pMpegAvailable, VT_BOOL),
    Method("IsFormatOggVorbisAvailable", dispid::zanthe2::IsFormatOggVorbisAvailable, pOggAvailable, VT_BOOL),
    Get("ArrayChannels", dispid::zanthe2::ArrayChannels, VT_I4, kChan),
    Get("ArrayFrequency", dispid::zanthe2::ArrayFrequency, VT_I4, kFreq),
    Get("CurrentDecoderFormat", dispid::zanthe2::CurrentDecoderFormat, VT_I4, kType),
    Get("CurrentEncoderFormat", dispid::zanthe2::CurrentEncoderFormat, VT_I4, kType),
    Get("LastErrorNum", dispid::zanthe2::LastErrorNum, VT_I4, kErr),
    Method("SetFormatACM_cbArray", dispid::zanthe2::SetFormatACM_cbArray, pAcmCbArray),
    Method("SetFormatACM", dispid::zanthe2::SetFormatACM, pAcm),
    Method("SetFormatPCM", dispid::zanthe2::SetFormatPCM, pPcm),
    Method("SetFormatGSM", dispid::zanthe2::SetFormatGSM, pFreq8000),
    Method("SetFormatADPCM", dispid::zanthe2::SetFormatADPCM, pAdpcm),
    Method("SetFormatALAW", dispid::zanthe2::SetFormatALAW, pG711),
    Method("SetFormatULAW", dispid::zanthe2::SetFormatULAW, pG711),
    Method("SetFormatDSP", dispid::zanthe2::SetFormatDSP),
    Method("SetFormatOggVorbis", dispid::zanthe2::SetFormatOggVorbis, pOgg),
    Method("SetFormatG721", dispid::zanthe2::SetFormatG721, pFreq8000),
    Method("SetFormatG723", dispid::zanthe2::SetFormatG723, pG723),
    Method("SetFormatG726", dispid::zanthe2::SetFormatG726, pG726),
    Method("SetFormatVOX", dispid::zanthe2::SetFormatVOX, pVox),
    Method("SetFormatMP2", dispid::zanthe2::SetFormatMP2, pMpeg),
    Method("SetFormatMP3", dispid::zanthe2::SetFormatMP3, pMpeg),
    Method("SetFormatMP3Ex", dispid::zanthe2::SetFormatMP3Ex, pMp3Ex),
    Prop("Resampler", dispid::zanthe2::Resampler, VT_I4, kResampler),
    // Why the last InitEncoder/InitDecoder left its direction not ready ("" when ready).
    Get("EncoderSetupRefusal", dispid::zanthe2::EncoderSetupRefusal, VT_BSTR),
    Get("DecoderSetupRefusal", dispid::zanthe2::DecoderSetupRefusal, VT_BSTR),
    Method("SetFormatG722", dispid::zanthe2::SetFormatG722, pG722),
    Method("SetFormatG729", dispid::zanthe2::SetFormatG729, pG729),
    Method("SetFormatFLAC", dispid::zanthe2::SetFormatFLAC, pFlac),
    Method("SetFormatOpus", dispid::zanthe2::SetFormatOpus, pOpus),
};

// --- IZanthe2LameEnc ----------------------------------------------------------
constexpr ParamDesc pCommandLine[] = {Req("CommandLine", VT_BSTR)};
constexpr ParamDesc pPreset[] = {Opt("Preset", 0, {}, VT_I2)};

constexpr MemberDesc kLameEncMembers[] = {
    Method("SetParamsFromCommandLine", dispid::lame_enc::SetParamsFromCommandLine, pCommandLine),
    Method("SetParamsFromPreset", dispid::lame_enc::SetParamsFromPreset, pPreset),
    Method("SetParamsFromAltPreset", dispid::lame_enc::SetParamsFromAltPreset, pPreset),
    Prop("VbrBitrate", dispid::lame_enc::VbrBitrate, VT_I4, kRate),
    Prop("VbrQuality", dispid::lame_enc::VbrQuality, VT_I2),
    Prop("VbrCodingMethod", dispid::lame_enc::VbrCodingMethod, VT_I4, kMethod),
    Prop("AbrBitrate", dispid::lame_enc::AbrBitrate, VT_I2),
    Prop("TypeStereo", dispid::lame_enc::TypeStereo, VT_I4, kStereo),
    Prop("EncoderQuality", dispid::lame_enc::EncoderQuality, VT_I2),
    Prop("WritingVBRHeader", dispid::lame_enc::WritingVBRHeader, VT_BOOL),
    Prop("BitReservoir", dispid::lame_enc::BitReservoir, VT_BOOL),
    Prop("BlockTypeControl", dispid::lame_enc::BlockTypeControl, VT_BOOL),
    Prop("ShortBlocks", dispid::lame_enc::ShortBlocks, VT_BOOL),
    Prop("Emphasis", dispid::lame_enc::Emphasis, VT_I2),
    Prop("StrictISOCompliance", dispid::lame_enc::StrictISOCompliance, VT_BOOL),
    Prop("StrictlyEnforceMinBitrate", dispid::lame_enc::StrictlyEnforceMinBitrate, VT_BOOL),
    Prop("ATHControlMode", dispid::lame_enc::ATHControlMode, VT_I2),
    Prop("LowPassFrequency", dispid::lame_enc::LowPassFrequency, VT_I4),
    Prop("HighPassFrequency", dispid::lame_enc::HighPassFrequency, VT_I4),
    Prop("LowPassWidth", dispid::lame_enc::LowPassWidth, VT_I4),
    Prop("HighPassWidth", dispid::lame_enc::HighPassWidth, VT_I4),
    Prop("ErrorProtection", dispid::lame_enc::ErrorProtection, VT_BOOL),
    Prop("Frequency", dispid::lame_enc::Frequency, VT_I4, kFreq),
    Prop("Channels", dispid::lame_enc::Channels, VT_I4, kChan),
    Prop("Bitrate", dispid::lame_enc::Bitrate, VT_I4, kRate),
};

// Dual only where the object has the slots after IDispatch's (the settings
// object); the engine answers with IDispatch's table alone, so the library
// offers it for late binding only.
constexpr InterfaceDesc kInterfaces[] = {
    {"IZanthe2", IID_IZanthe2, false, "IZanthe2 Interface", kZanthe2Members},
    {"_IZanthe2Events", DIID__IZanthe2Events, false, "_IZanthe2Events Interface", {}},
    {"IZanthe2LameEnc", IID_IZanthe2LameEnc, true, "IZanthe2LameEnc Interface", kLameEncMembers},
};

constexpr CoClassDesc kCoClasses[] = {
    {"Zanthe2", CLSID_Zanthe2, "Zanthe2 Class", &kInterfaces[0], &kInterfaces[1]},
    {"Zanthe2LameEnc", CLSID_Zanthe2LameEnc, "Zanthe2LameEnc Class", &kInterfaces[2], nullptr},
};

// --- Enumerations -------------------------------------------------------------
constexpr EnumValue kFrequency[] = {
    {"FQ_96_KHZ", FQ_96_KHZ}, {"FQ_88_KHZ", FQ_88_KHZ}, {"FQ_48_KHZ", FQ_48_KHZ}, {"FQ_44_KHZ", FQ_44_KHZ},
    {"FQ_32_KHZ", FQ_32_KHZ}, {"FQ_24_KHZ", FQ_24_KHZ}, {"FQ_22_KHZ", FQ_22_KHZ}, {"FQ_16_KHZ", FQ_16_KHZ},
    {"FQ_12_KHZ", FQ_12_KHZ}, {"FQ_11_KHZ", FQ_11_KHZ}, {"FQ_8_KHZ", FQ_8_KHZ},   {"FQ_6_KHZ", FQ_6_KHZ},
};
constexpr EnumValue kChannels[] = {{"MONO", MONO}, {"STEREO", STEREO}};
constexpr EnumValue kFormatType[] = {
    {"DEFAULT", DEFAULT}, {"WAV", WAV}, {"MP3", MP3}, {"VOX", VOX}, {"RAW", RAW},   {"G726", G726}, {"OGG", OGG},
    {"G721", G721},       {"G723", G723}, {"AVI", AVI}, {"MPC", MPC}, {"MP2", MP2}, {"WMA", WMA},   {"G729", G729},
    {"G722", G722},       {"FLAC", FLAC}, {"OPUS", OPUS},
};
constexpr EnumValue kBitrate[] = {
    {"BR_350_KBPS", BR_350_KBPS}, {"BR_320_KBPS", BR_320_KBPS}, {"BR_256_KBPS", BR_256_KBPS},
    {"BR_224_KBPS", BR_224_KBPS}, {"BR_192_KBPS", BR_192_KBPS}, {"BR_160_KBPS", BR_160_KBPS},
    {"BR_128_KBPS", BR_128_KBPS}, {"BR_112_KBPS", BR_112_KBPS}, {"BR_96_KBPS", BR_96_KBPS},
    {"BR_80_KBPS", BR_80_KBPS},   {"BR_64_KBPS", BR_64_KBPS},   {"BR_56_KBPS", BR_56_KBPS},
    {"BR_48_KBPS", BR_48_KBPS},   {"BR_40_KBPS", BR_40_KBPS},   {"BR_32_KBPS", BR_32_KBPS},
    {"BR_24_KBPS", BR_24_KBPS},   {"BR_16_KBPS", BR_16_KBPS},   {"BR_8_KBPS", BR_8_KBPS},
    {"BR_NONE", BR_NONE},
};
constexpr EnumValue kError[] = {
    {"NOERRORS", NOERRORS},
    {"BUSY", BUSY},
    {"MEMORY", MEMORY},
    {"FORMATFILE", FORMATFILE},
    {"FORMATNOTSUPPORT", FORMATNOTSUPPORT},
    {"OUTDRIVER", OUTDRIVER},
    {"INPDRIVER", INPDRIVER},
    {"MIXERDRIVER", MIXERDRIVER},
    {"ACMDRIVER", ACMDRIVER},
    {"FILEACCESS", FILEACCESS},
    {"INVALIDOPERATION", INVALIDOPERATION},
    {"INVALIDPARAM", INVALIDPARAM},
    {"ASPIDRIVER", ASPIDRIVER},
    {"CONTROLNOTINSTALLED", CONTROLNOTINSTALLED},
    {"INDEXOUTOFRANGE", INDEXOUTOFRANGE},
    {"STREAM", STREAM},
    {"UNEXPECTED", UNEXPECTED},
};
constexpr EnumValue kBitsPerSample[] = {
    {"BPS_2_BIT", BPS_2_BIT}, {"BPS_3_BIT", BPS_3_BIT},   {"BPS_4_BIT", BPS_4_BIT},   {"BPS_5_BIT", BPS_5_BIT},
    {"BPS_8_BIT", BPS_8_BIT}, {"BPS_16_BIT", BPS_16_BIT}, {"BPS_24_BIT", BPS_24_BIT}, {"BPS_32_BIT", BPS_32_BIT},
};
constexpr EnumValue kLameMethod[] = {{"VBR_NONE", VBR_NONE}, {"VBR_DEFAULT", VBR_DEFAULT}, {"VBR_OLD", VBR_OLD},
                                     {"VBR_NEW", VBR_NEW},   {"VBR_MTRH", VBR_MTRH},       {"VBR_ABR", VBR_ABR}};
constexpr EnumValue kLameStereo[] = {{"SIMPLY", SIMPLY},
                                     {"JOINTSTEREO", JOINTSTEREO},
                                     {"FORCEDJOINTSTEREO", FORCEDJOINTSTEREO},
                                     {"DUALCHANNEL", DUALCHANNEL}};
constexpr EnumValue kResamplers[] = {{"RS_CLASSIC", RS_CLASSIC}, {"RS_HIGH", RS_HIGH}, {"RS_VERY_HIGH", RS_VERY_HIGH}};

constexpr EnumDesc kEnums[] = {
    {kFreq, kFrequency}, {kChan, kChannels},     {kType, kFormatType},   {kRate, kBitrate},
    {kErr, kError},      {kBits, kBitsPerSample}, {kMethod, kLameMethod}, {kStereo, kLameStereo},
    {kResampler, kResamplers},
};

// --- ACMFormat ----------------------------------------------------------------
constexpr RecordField kAcmFields[] = {
    {"nAvgBytesPerSec", VT_I4, offsetof(ACMFormat, nAvgBytesPerSec)},
    {"nBlockAlign", VT_I2, offsetof(ACMFormat, nBlockAlign)},
    {"nChannels", VT_I2, offsetof(ACMFormat, nChannels)},
    {"nSamplesPerSec", VT_I4, offsetof(ACMFormat, nSamplesPerSec)},
    {"wBitsPerSample", VT_I2, offsetof(ACMFormat, wBitsPerSample)},
    {"wFormatTag", VT_I2, offsetof(ACMFormat, wFormatTag)},
    {"cbSize", VT_I2, offsetof(ACMFormat, cbSize)},
};
constexpr RecordDesc kRecords[] = {{"ACMFormat", GUID_ACMFormat, sizeof(ACMFormat), kAcmFields}};

constexpr LibraryDesc kLibrary = {
    "QelZANTHE2Lib", LIBID_QelZANTHE2Lib, "QelZanthe 2.0 Type Library", 2, 0, kInterfaces, kCoClasses, kEnums,
    kRecords};

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

const LibraryDesc& TypeLibrary() { return kLibrary; }
const InterfaceDesc& Zanthe2Interface() { return kInterfaces[0]; }
const InterfaceDesc& Zanthe2LameEncInterface() { return kInterfaces[2]; }
const RecordDesc& AcmFormatRecord() { return kRecords[0]; }

const MemberDesc* FindMember(const InterfaceDesc& itf, DISPID id) {
    for (const MemberDesc& m : itf.members)
        if (m.dispid == id) return &m;
    return nullptr;
}

bool SameNameNoCase(std::string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(static_cast<char16_t>(static_cast<unsigned char>(a[i]))) != LowerAscii(b[i])) return false;
    return true;
}

const MemberDesc* FindMember(const InterfaceDesc& itf, std::u16string_view name) {
    for (const MemberDesc& m : itf.members)
        if (SameNameNoCase(m.name, name)) return &m;
    return nullptr;
}

}  // namespace qel
