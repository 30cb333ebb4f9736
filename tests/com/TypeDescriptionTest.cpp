// The type description as hosts see it through the dispatch layer: every
// member's identifier by name (in any case), parameter names, the
// enumerations and the ACMFormat record.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "DispatchTestSupport.h"
#include "com/Module.h"
#include "com/TypeInfo.h"
#include "com/TypeLibrary.h"
#include "platform/automation/TypeInfo.h"

namespace qel {
namespace {

using test::IdOf;

struct NameId {
    const char16_t* name;
    DISPID id;
};

constexpr NameId kEngineIds[] = {
    {u"SetFormatArray", 1},        {u"InitDecoder", 2},
    {u"InitEncoder", 3},           {u"EncodeArray", 4},
    {u"DecodeArray", 5},           {u"IsFormatMpegAvailable", 6},
    {u"IsFormatOggVorbisAvailable", 7}, {u"ArrayChannels", 10},
    {u"ArrayFrequency", 11},       {u"CurrentDecoderFormat", 12},
    {u"CurrentEncoderFormat", 13}, {u"LastErrorNum", 14},
    {u"SetFormatACM_cbArray", 35}, {u"SetFormatACM", 20},
    {u"SetFormatPCM", 21},         {u"SetFormatGSM", 22},
    {u"SetFormatADPCM", 23},       {u"SetFormatALAW", 24},
    {u"SetFormatULAW", 25},        {u"SetFormatDSP", 26},
    {u"SetFormatOggVorbis", 27},   {u"SetFormatG721", 28},
    {u"SetFormatG723", 29},        {u"SetFormatG726", 30},
    {u"SetFormatVOX", 31},         {u"SetFormatMP2", 32},
    {u"SetFormatMP3", 33},         {u"SetFormatMP3Ex", 34},
    {u"Resampler", 40},
    {u"EncoderSetupRefusal", 41},
    {u"DecoderSetupRefusal", 42},
    {u"SetFormatG722", 43},
    {u"SetFormatG729", 44},
    {u"SetFormatFLAC", 45},
    {u"SetFormatOpus", 46},
};

constexpr NameId kSettingsIds[] = {
    {u"SetParamsFromCommandLine", 1}, {u"SetParamsFromPreset", 2}, {u"SetParamsFromAltPreset", 3},
    {u"VbrBitrate", 10},              {u"VbrQuality", 11},          {u"VbrCodingMethod", 12},
    {u"AbrBitrate", 13},              {u"TypeStereo", 14},          {u"EncoderQuality", 15},
    {u"WritingVBRHeader", 16},        {u"BitReservoir", 17},        {u"BlockTypeControl", 18},
    {u"ShortBlocks", 19},             {u"Emphasis", 20},            {u"StrictISOCompliance", 21},
    {u"StrictlyEnforceMinBitrate", 22}, {u"ATHControlMode", 23},    {u"LowPassFrequency", 24},
    {u"HighPassFrequency", 25},       {u"LowPassWidth", 26},        {u"HighPassWidth", 27},
    {u"ErrorProtection", 29},         {u"Frequency", 30},           {u"Channels", 31},
    {u"Bitrate", 32},
};

std::u16string Recase(std::u16string s, bool upper) {
    for (char16_t& c : s) {
        if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return s;
}

void ExpectIds(IDispatch* d, std::span<const NameId> table, size_t memberCount) {
    for (const NameId& row : table) {
        EXPECT_EQ(IdOf(d, row.name), row.id) << Utf16ToUtf8(row.name);
        for (bool upper : {false, true}) {
            const std::u16string other = Recase(row.name, upper);
            EXPECT_EQ(IdOf(d, other.c_str()), row.id) << Utf16ToUtf8(other);
        }
    }
    EXPECT_EQ(table.size(), memberCount) << "the interface has members the table does not list";
}

TEST(TypeDescription, EveryMemberAnswersItsDispidByNameInAnyCase) {
    auto engine = test::NewEngine();
    auto settings = test::NewSettings();
    ExpectIds(engine.get(), kEngineIds, Zanthe2Interface().members.size());
    ExpectIds(settings.get(), kSettingsIds, Zanthe2LameEncInterface().members.size());
    // DISPID 28 of the settings interface is unused.
    EXPECT_EQ(FindMember(Zanthe2LameEncInterface(), 28), nullptr);
}

TEST(TypeDescription, UnknownNamesAndParameterNames) {
    auto engine = test::NewEngine();
    {
        const OLECHAR* names[] = {u"setformatpcm", u"bitspersample", u"FREQUENCY", u"nonsense"};
        DISPID ids[4] = {};
        EXPECT_EQ(engine->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(ids[0], 21);
        EXPECT_EQ(ids[1], 2);
        EXPECT_EQ(ids[2], 0);
        EXPECT_EQ(ids[3], DISPID_UNKNOWN);
    }
    {
        const OLECHAR* names[] = {u"SetFormatPCMX", u"Frequency"};
        DISPID ids[2] = {};
        EXPECT_EQ(engine->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(ids[0], DISPID_UNKNOWN);
        EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    }
    const OLECHAR* names[] = {u"InitEncoder"};
    DISPID id = 0;
    EXPECT_EQ(engine->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(engine->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
}

TEST(TypeDescription, EnumerationsHoldTheirValuesInDeclaredOrder) {
    using Values = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<std::pair<std::string, Values>> expected = {
        {"FrequencyConstants",
         {{"FQ_96_KHZ", 96000}, {"FQ_88_KHZ", 88200}, {"FQ_48_KHZ", 48000}, {"FQ_44_KHZ", 44100},
          {"FQ_32_KHZ", 32000}, {"FQ_24_KHZ", 24000}, {"FQ_22_KHZ", 22050}, {"FQ_16_KHZ", 16000},
          {"FQ_12_KHZ", 12000}, {"FQ_11_KHZ", 11025}, {"FQ_8_KHZ", 8000}, {"FQ_6_KHZ", 6000}}},
        {"ChannelsConstants", {{"MONO", 1}, {"STEREO", 2}}},
        {"FormatTypeConstants",
         {{"DEFAULT", 0}, {"WAV", 1}, {"MP3", 2}, {"VOX", 3}, {"RAW", 4}, {"G726", 5}, {"OGG", 6}, {"G721", 7},
          {"G723", 8}, {"AVI", 9}, {"MPC", 10}, {"MP2", 12}, {"WMA", 11}, {"G729", 13},
          {"G722", 14}, {"FLAC", 15}, {"OPUS", 16}}},
        {"BitrateConstants",
         {{"BR_350_KBPS", 350}, {"BR_320_KBPS", 320}, {"BR_256_KBPS", 256}, {"BR_224_KBPS", 224},
          {"BR_192_KBPS", 192}, {"BR_160_KBPS", 160}, {"BR_128_KBPS", 128}, {"BR_112_KBPS", 112},
          {"BR_96_KBPS", 96},   {"BR_80_KBPS", 80},   {"BR_64_KBPS", 64},   {"BR_56_KBPS", 56},
          {"BR_48_KBPS", 48},   {"BR_40_KBPS", 40},   {"BR_32_KBPS", 32},   {"BR_24_KBPS", 24},
          {"BR_16_KBPS", 16},   {"BR_8_KBPS", 8},     {"BR_NONE", 0}}},
        {"ErrorConstants",
         {{"NOERRORS", 0},          {"BUSY", -10},        {"MEMORY", -11},           {"FORMATFILE", -12},
          {"FORMATNOTSUPPORT", -13}, {"OUTDRIVER", -14},   {"INPDRIVER", -15},        {"MIXERDRIVER", -16},
          {"ACMDRIVER", -17},        {"FILEACCESS", -18},  {"INVALIDOPERATION", -19}, {"INVALIDPARAM", -20},
          {"ASPIDRIVER", -21},       {"CONTROLNOTINSTALLED", -22}, {"INDEXOUTOFRANGE", -23}, {"STREAM", -24},
          {"UNEXPECTED", -40}}},
        {"BitsPerSampleConstants",
         {{"BPS_2_BIT", 2}, {"BPS_3_BIT", 3}, {"BPS_4_BIT", 4}, {"BPS_5_BIT", 5}, {"BPS_8_BIT", 8},
          {"BPS_16_BIT", 16}, {"BPS_24_BIT", 24}, {"BPS_32_BIT", 32}}},
        {"Mp3LameMethodConstants",
         {{"VBR_NONE", -1}, {"VBR_DEFAULT", 0}, {"VBR_OLD", 1}, {"VBR_NEW", 2}, {"VBR_MTRH", 3}, {"VBR_ABR", 4}}},
        {"Mp3LameTypeStereoConstants", {{"SIMPLY", 1}, {"JOINTSTEREO", 2}, {"FORCEDJOINTSTEREO", 3}, {"DUALCHANNEL", 4}}},
        {"ResamplerConstants", {{"RS_CLASSIC", 0}, {"RS_HIGH", 1}, {"RS_VERY_HIGH", 2}}},
    };
    const auto& enums = TypeLibrary().enums;
    ASSERT_EQ(enums.size(), expected.size());
    for (size_t i = 0; i < enums.size(); ++i) {
        EXPECT_EQ(enums[i].name, expected[i].first);
        ASSERT_EQ(enums[i].values.size(), expected[i].second.size()) << expected[i].first;
        for (size_t k = 0; k < enums[i].values.size(); ++k) {
            EXPECT_EQ(enums[i].values[k].name, expected[i].second[k].first);
            EXPECT_EQ(enums[i].values[k].value, expected[i].second[k].second) << expected[i].second[k].first;
        }
    }
}

TEST(TypeDescription, LibraryClassesInterfacesAndRecord) {
    const LibraryDesc& lib = TypeLibrary();
    EXPECT_EQ(lib.name, "QelZANTHE2Lib");
    EXPECT_EQ(lib.help, "QelZanthe 2.0 Type Library");
    EXPECT_EQ(lib.major, 2);
    EXPECT_EQ(lib.minor, 0);
    ASSERT_EQ(lib.interfaces.size(), 3u);
    EXPECT_EQ(lib.interfaces[0].name, "IZanthe2");
    // Dual only where the object has the slots after IDispatch's.
    EXPECT_FALSE(lib.interfaces[0].dual);
    EXPECT_EQ(lib.interfaces[1].name, "_IZanthe2Events");
    EXPECT_FALSE(lib.interfaces[1].dual);
    EXPECT_TRUE(lib.interfaces[2].dual);
    EXPECT_TRUE(lib.interfaces[1].members.empty());
    EXPECT_EQ(lib.interfaces[2].name, "IZanthe2LameEnc");
    EXPECT_EQ(lib.interfaces[2].help, "IZanthe2LameEnc Interface");
    ASSERT_EQ(lib.coclasses.size(), 2u);
    EXPECT_EQ(lib.coclasses[0].help, "Zanthe2 Class");
    EXPECT_EQ(lib.coclasses[0].defaultInterface->name, "IZanthe2");
    EXPECT_EQ(lib.coclasses[0].defaultSource->name, "_IZanthe2Events");
    EXPECT_EQ(lib.coclasses[1].defaultInterface->name, "IZanthe2LameEnc");
    EXPECT_EQ(lib.coclasses[1].defaultSource, nullptr);

    const char* fields[] = {"nAvgBytesPerSec", "nBlockAlign", "nChannels", "nSamplesPerSec",
                            "wBitsPerSample",  "wFormatTag",  "cbSize"};
    const VARTYPE types[] = {VT_I4, VT_I2, VT_I2, VT_I4, VT_I2, VT_I2, VT_I2};
    const RecordDesc& rec = AcmFormatRecord();
    ASSERT_EQ(rec.fields.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(rec.fields[i].name, fields[i]);
        EXPECT_EQ(rec.fields[i].vt, types[i]);
        if (i > 0) {
            EXPECT_GT(rec.fields[i].offset, rec.fields[i - 1].offset) << "fields out of order";
        }
    }

    // Read-only properties (the five of the interface and the two set-up
    // refusals) and the get/put properties of the settings object.
    for (const MemberDesc& m : Zanthe2Interface().members)
        EXPECT_EQ(m.kind == MemberKind::ReadOnlyProperty, (m.dispid >= 10 && m.dispid <= 14) || m.dispid == 41 ||
                                                              m.dispid == 42)
            << m.name;
    for (const MemberDesc& m : Zanthe2LameEncInterface().members)
        EXPECT_EQ(m.kind == MemberKind::Property, m.dispid >= 10) << m.name;
}

TEST(TypeDescription, OptionalParametersCarryTheirDefaults) {
    struct Row {
        const char16_t* member;
        std::vector<int32_t> defaults;
    } rows[] = {
        {u"SetFormatPCM", {8000, 1, 16}},
        {u"SetFormatGSM", {8000}},
        {u"SetFormatADPCM", {44100, 2}},
        {u"SetFormatALAW", {8000, 1}},
        {u"SetFormatULAW", {8000, 1}},
        {u"SetFormatOggVorbis", {44100, 2, 128, 0, 0, -1}},
        {u"SetFormatG721", {8000}},
        {u"SetFormatG723", {8000, 3}},
        {u"SetFormatG726", {8000, 4}},
        {u"SetFormatVOX", {8000, 0}},
        {u"SetFormatMP2", {44100, 128, 2}},
        {u"SetFormatMP3", {44100, 128, 2}},
        {u"IsFormatMpegAvailable", {44100, 2, 128}},
        {u"IsFormatOggVorbisAvailable", {44100, 2, 128, 0, 0}},
    };
    for (const Row& r : rows) {
        const MemberDesc* m = FindMember(Zanthe2Interface(), std::u16string_view(r.member));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->params.size(), r.defaults.size()) << m->name;
        for (size_t i = 0; i < r.defaults.size(); ++i) {
            EXPECT_TRUE(m->params[i].optional) << m->name << " " << m->params[i].name;
            EXPECT_EQ(m->params[i].defaultValue, r.defaults[i]) << m->name << " " << m->params[i].name;
        }
    }
    for (const char16_t* name : {u"SetParamsFromPreset", u"SetParamsFromAltPreset"}) {
        const MemberDesc* m = FindMember(Zanthe2LameEncInterface(), std::u16string_view(name));
        ASSERT_EQ(m->params.size(), 1u);
        EXPECT_TRUE(m->params[0].optional);
        EXPECT_EQ(m->params[0].vt, VT_I2);
        EXPECT_EQ(m->params[0].defaultValue, 0);
    }
}

// The type information behind IDispatch lists the same members, identifiers,
// parameters and defaults as the names bind to; its Invoke reaches the object.
struct ObjectInfo {
    ComPtr<IDispatch> object;
    std::span<const NameId> table;
    const InterfaceDesc* itf;
};

std::string Name(BSTR s) {
    std::string r = Utf16ToUtf8(BstrView(s));
    SysFreeString(s);
    return r;
}

// The type a function description gives agrees with the table's: the same
// tag, or the forms a compiled type library holds: a reference to the
// enumeration or record the table names, an array as VT_SAFEARRAY of its
// element type.
bool SameType(const TYPEDESC& t, VARTYPE vt, std::string_view typeName) {
    constexpr VARTYPE kSafeArray = 27, kUserDefined = 29;
    if (vt == VT_EMPTY) vt = VT_VOID;
    if (t.vt == kSafeArray && (vt & VT_ARRAY)) return t.lptdesc && t.lptdesc->vt == (vt & VT_TYPEMASK);
    return t.vt == vt || (!typeName.empty() && t.vt == kUserDefined);
}

int32_t DefaultOf(const VARIANT& v) { return v.vt == VT_I2 ? v.iVal : v.lVal; }

TEST(TypeDescription, TypeInformationListsEveryMemberWithItsIdentifier) {
    for (ObjectInfo o : {ObjectInfo{test::NewEngine(), kEngineIds, &Zanthe2Interface()},
                         ObjectInfo{test::NewSettings(), kSettingsIds, &Zanthe2LameEncInterface()}}) {
        SCOPED_TRACE(std::string(o.itf->name));
        uint32_t count = 0;
        ASSERT_EQ(o.object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        ITypeInfo* raw = nullptr;
        EXPECT_EQ(o.object->GetTypeInfo(1, 0, &raw), DISP_E_BADINDEX);
        EXPECT_EQ(raw, nullptr);
        ASSERT_EQ(o.object->GetTypeInfo(0, 0, &raw), S_OK);
        ComPtr<ITypeInfo> info = ComPtr<ITypeInfo>::Attach(raw);

        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(attr->guid == o.itf->iid);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
        EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, o.itf->dual);
        EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*));
        // A dispinterface carries no version of its own in the compiled library.
        EXPECT_EQ(attr->wMajorVerNum, o.itf->dual ? 2 : 0);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        const uint16_t functions = attr->cFuncs;
        info->ReleaseTypeAttr(attr);

        // Every (name, identifier) of the table once per accessor.
        std::vector<std::pair<std::string, DISPID>> seen;
        size_t puts = 0, inherited = 0;
        for (uint32_t i = 0; i < functions; ++i) {
            FUNCDESC* f = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
            // The system's view of a dual interface lists the IUnknown and
            // IDispatch members first, with identifiers of their own.
            if ((f->memid & 0x60000000) == 0x60000000) {
                ++inherited;
                info->ReleaseFuncDesc(f);
                continue;
            }
            BSTR names[12] = {};
            uint32_t n = 0;
            ASSERT_EQ(info->GetNames(f->memid, names, 12, &n), S_OK);
            const MemberDesc* m = FindMember(*o.itf, f->memid);
            ASSERT_NE(m, nullptr);
            const std::string name = Name(names[0]);
            EXPECT_EQ(name, m->name);
            if (f->invkind == INVOKE_PROPERTYPUT) {
                ++puts;
                EXPECT_EQ(m->kind, MemberKind::Property) << name;
                EXPECT_EQ(f->cParams, 1);
                EXPECT_TRUE(SameType(f->lprgelemdescParam[0].tdesc, m->resultVt, m->resultType)) << name;
            } else {
                seen.emplace_back(name, f->memid);
                EXPECT_EQ(f->invkind, m->kind == MemberKind::Method ? INVOKE_FUNC : INVOKE_PROPERTYGET) << name;
                ASSERT_EQ(static_cast<size_t>(f->cParams), m->params.size()) << name;
                ASSERT_EQ(n, 1 + m->params.size()) << name;
                for (size_t k = 0; k < m->params.size(); ++k) {
                    EXPECT_EQ(Name(names[k + 1]), m->params[k].name);
                    const PARAMDESC& pd = f->lprgelemdescParam[k].paramdesc;
                    EXPECT_EQ((pd.wParamFlags & PARAMFLAG_FOPT) != 0, m->params[k].optional) << name;
                    if (m->params[k].optional) {
                        ASSERT_NE(pd.pparamdescex, nullptr) << name;
                        EXPECT_TRUE(pd.pparamdescex->varDefaultValue.vt == VT_I4 ||
                                    pd.pparamdescex->varDefaultValue.vt == VT_I2)
                            << name;
                        EXPECT_EQ(DefaultOf(pd.pparamdescex->varDefaultValue), m->params[k].defaultValue) << name;
                    }
                }
                EXPECT_TRUE(SameType(f->elemdescFunc.tdesc, m->resultVt, m->resultType)) << name;
            }
            info->ReleaseFuncDesc(f);
        }
        FUNCDESC* past = nullptr;
        EXPECT_EQ(info->GetFuncDesc(functions, &past), TYPE_E_ELEMENTNOTFOUND);
        ASSERT_EQ(seen.size(), o.table.size());
        for (const NameId& row : o.table) {
            const std::pair<std::string, DISPID> want{Utf16ToUtf8(row.name), row.id};
            EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want.first;
        }
        EXPECT_EQ(functions, o.table.size() + puts + inherited);

        BSTR itfName = nullptr, help = nullptr;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &itfName, &help, nullptr, nullptr), S_OK);
        EXPECT_EQ(Name(itfName), o.itf->name);
        EXPECT_EQ(Name(help), o.itf->help);
        EXPECT_EQ(info->GetDocumentation(9999, &itfName, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    }
}

// Our own type information (the one the objects hand out where the system
// has no automation) binds names and calls through the object's IDispatch.
TEST(TypeDescription, TypeInformationBindsNamesAndInvokesTheObject) {
    auto engine = test::NewEngine();
    ITypeInfo* raw = nullptr;
    ASSERT_EQ(CTypeInfo::Create(Zanthe2Interface(), &raw), S_OK);
    ComPtr<ITypeInfo> info = ComPtr<ITypeInfo>::Attach(raw);
    const OLECHAR* names[] = {u"setformatg726", u"BitsPerSample"};
    MEMBERID ids[2] = {};
    ASSERT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 30);
    EXPECT_EQ(ids[1], 1);

    // SetFormatArray(22050, 2) through the type information, read back
    // through the object.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = args[1].vt = VT_I4;
    args[0].lVal = 2;  // last argument first
    args[1].lVal = 22050;
    DISPPARAMS params{args, nullptr, 2, 0};
    ASSERT_EQ(info->Invoke(engine.get(), 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(test::Get(engine.get(), u"ArrayFrequency").v.lVal, 22050);
    EXPECT_EQ(test::Get(engine.get(), u"ArrayChannels").v.lVal, 2);
    EXPECT_EQ(info->Invoke(nullptr, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), E_INVALIDARG);

    // A live type information holds the module like any object.
    engine = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    info = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace qel
