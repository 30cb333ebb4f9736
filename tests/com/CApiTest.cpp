// The flat C interface: objects by ProgID, names to identifiers, typed and
// named arguments, results that own their storage, direct data calls, and
// refusals of malformed calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "com/Module.h"
#include "qelzanthe2/qelzanthe2_c.h"

namespace qel {
namespace {

// Builds an integer argument for the calls below. The struct is zeroed first, so the fields an
// integer does not use (data, count, object) hold null or zero rather than whatever was on the
// stack.
qz_value Int(int64_t v) {
    qz_value a{};
    a.type = QZ_INT;
    a.i = v;
    return a;
}

// Follows one engine from creation to release. The two qz_can_unload_now checks bracket its life:
// S_FALSE while it exists, S_OK once it is gone. The last one also depends on earlier tests in the
// same process having released their objects.
TEST(CApi, CreateCallAndRelease) {
    qz_object* obj = nullptr;
    EXPECT_EQ(qz_create("QelZanthe2.Nothing", &obj), CO_E_CLASSSTRING);
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &obj), S_OK);
    EXPECT_EQ(qz_can_unload_now(), S_FALSE);

    // The first name is the member, matched without regard to case. The names after it are that
    // member's parameters, and their identifiers are positions counted from 0, so BitsPerSample
    // gives 2 and Frequency 0.
    const char* names[] = {"setformatpcm", "BitsPerSample", "Frequency"};
    int32_t ids[3] = {};
    ASSERT_EQ(qz_get_ids(obj, names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 21);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);

    // SetFormatPCM(22050, BitsPerSample:=8): positional first, named last.
    const qz_value args[] = {Int(22050), Int(8)};
    // The single entry belongs to the last element of args: 8 goes to parameter 2 and 22050 to
    // parameter 0. Parameter 1 is left out and takes its default.
    const int32_t named[] = {2};
    ASSERT_EQ(qz_invoke(obj, 21, QZ_METHOD, args, 2, named, 1, nullptr, nullptr), S_OK);

    qz_value r{};
    // Only the encoder is set up by this call, which is why the decoder must still report 0 a few
    // lines on.
    const qz_value mpc = Int(10);
    ASSERT_EQ(qz_invoke(obj, 3, QZ_METHOD, &mpc, 1, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.type, QZ_INT);
    EXPECT_EQ(r.i, 1152);
    EXPECT_EQ(qz_encoder_ready(obj), 1);
    EXPECT_EQ(qz_decoder_ready(obj), 0);

    const int16_t pcm[] = {1, 2, 3, 4};
    // The value only points at pcm, so the array has to outlive the call. The count is in samples,
    // 4 here, not in the 8 bytes they occupy.
    qz_value samples{};
    samples.type = QZ_INT16S;
    samples.data = pcm;
    samples.count = 4;
    // An encoder with nothing to hand out yet still succeeds, and the result keeps its type:
    // QZ_BYTES with a count of 0, not QZ_EMPTY.
    ASSERT_EQ(qz_invoke(obj, 4, QZ_METHOD, &samples, 1, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.type, QZ_BYTES);
    EXPECT_EQ(r.count, 0);
    // A result array owns its storage, so it is released before r receives the next result.
    qz_value_clear(&r);

    // Both outputs start with values no successful call would leave, an unusable address and -1,
    // so the checks prove that the call wrote them. The address itself is not dereferenced.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    int64_t n = -1;
    ASSERT_EQ(qz_encode(obj, pcm, 4, &bytes, &n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(qz_encode(obj, nullptr, 4, &bytes, &n), E_INVALIDARG);

    // The argument that failed is named by its position in args.
    qz_value bad[] = {Int(8000), {}};
    // The count of -1 does not get the string refused as malformed: the answer below is a type
    // mismatch, because this parameter takes a number.
    bad[1].type = QZ_STRING;
    bad[1].data = "one";
    bad[1].count = -1;
    int32_t argError = -1;
    EXPECT_EQ(qz_invoke(obj, 1, QZ_METHOD, bad, 2, nullptr, 0, &r, &argError), DISP_E_TYPEMISMATCH);
    // Positions count from the front here. Invoke reports 0 for the same kind of mistake, since
    // its argument block stores the last argument first.
    EXPECT_EQ(argError, 1);
    EXPECT_EQ(r.type, QZ_EMPTY);
    // Two named arguments are claimed while only one argument is passed and the list of names is
    // null, so the call is refused as malformed before the types matter.
    EXPECT_EQ(qz_invoke(obj, 1, QZ_METHOD, bad, 1, nullptr, 2, &r, nullptr), E_INVALIDARG);
    // Member 10 can be read but not written, and a put to it is answered as if the member did not
    // exist.
    EXPECT_EQ(qz_invoke(obj, 10, QZ_PROPERTYPUT, args, 1, nullptr, 0, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

    qz_member_info info{};
    ASSERT_EQ(qz_member_info_get(obj, 27, &info), S_OK);
    EXPECT_STREQ(info.name, "SetFormatOggVorbis");
    // Six parameters mean indexes 0 to 5. Index 5 is therefore the last one that can be described,
    // and 6 gives DISP_E_BADINDEX below.
    EXPECT_EQ(info.param_count, 6);
    qz_param_info p{};
    ASSERT_EQ(qz_param_info_get(obj, 27, 5, &p), S_OK);
    EXPECT_STREQ(p.name, "Quality");
    EXPECT_EQ(p.type, QZ_TYPE_INT16);
    EXPECT_EQ(p.default_value, -1);
    EXPECT_EQ(qz_param_info_get(obj, 27, 6, &p), DISP_E_BADINDEX);

    // The return value is the number of references left. Zero means that the object is gone, and
    // obj must not be used after this line.
    EXPECT_EQ(qz_release(obj), 0u);
    EXPECT_EQ(qz_can_unload_now(), S_OK);
}

// Passes one object to another as an argument and checks who keeps it alive, then checks that the
// same member number means different things on the engine and on a settings object.
TEST(CApi, SettingsObjectsAndObjectArguments) {
    qz_object* engine = nullptr;
    qz_object* settings = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &engine), S_OK);
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2LameEnc", &settings), S_OK);
    const qz_value v = Int(64);
    // The new value of a property is passed as a plain first argument. The name
    // DISPID_PROPERTYPUT, which a put through Invoke carries, is not needed from the caller here.
    ASSERT_EQ(qz_invoke(settings, 32, QZ_PROPERTYPUT, &v, 1, nullptr, 0, nullptr, nullptr), S_OK);
    qz_value obj{};
    obj.type = QZ_OBJECT;
    obj.object = settings;
    ASSERT_EQ(qz_invoke(engine, 34, QZ_METHOD, &obj, 1, nullptr, 0, nullptr, nullptr), S_OK);
    qz_release(settings);
    // The engine keeps the settings object after the host let go of it.
    EXPECT_EQ(qz_can_unload_now(), S_FALSE);
    ASSERT_EQ(qz_invoke(engine, 33, QZ_METHOD, nullptr, 0, nullptr, 0, nullptr, nullptr), S_OK);
    qz_value r{};
    // The count of 6 is the length of the text without its terminating null. Building the value in
    // a lambda lets it be const.
    const qz_value line = [] {
        qz_value s{};
        s.type = QZ_STRING;
        s.data = "-b 320";
        s.count = 6;
        return s;
    }();
    // Member 1 of the engine needs two arguments. The missing second one is what gets reported,
    // not the string standing where the first number belongs.
    EXPECT_EQ(qz_invoke(engine, 1, QZ_METHOD, &line, 1, nullptr, 0, &r, nullptr), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(qz_encoder_ready(engine), 0);
    uint8_t* out = nullptr;
    int64_t n = 0;
    qz_object* s2 = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2LameEnc", &s2), S_OK);
    // A settings object has no data calls, so even an empty input is refused. The readiness query
    // answers -1 for such an object, which keeps it apart from 0, an engine that is not set up.
    EXPECT_EQ(qz_encode(s2, nullptr, 0, &out, &n), E_NOINTERFACE);
    EXPECT_EQ(qz_encoder_ready(s2), -1);
    // On a settings object member 1 takes a command line, so the text the engine turned down is
    // accepted. Reading member 32 afterwards shows the 320 that came from it.
    ASSERT_EQ(qz_invoke(s2, 1, QZ_METHOD, &line, 1, nullptr, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(qz_invoke(s2, 32, QZ_PROPERTYGET, nullptr, 0, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.i, 320);
    qz_release(s2);
    qz_release(engine);
    // Releasing the engine also lets go of the first settings object, which the engine alone was
    // still holding. If it leaked, this would stay S_FALSE.
    EXPECT_EQ(qz_can_unload_now(), S_OK);

    ASSERT_GT(qz_enum_count(), 0);
    EXPECT_STREQ(qz_enum_name(2), "FormatTypeConstants");
    const char* name = nullptr;
    int32_t value = 0;
    // The arguments are indexes, not values: entry 11 of enumeration 2 is MP2, whose value is 12.
    ASSERT_EQ(qz_enum_value(2, 11, &name, &value), S_OK);
    EXPECT_STREQ(name, "MP2");
    EXPECT_EQ(value, 12);
}

// Every value of every enumeration of the type library has its QZ_ constant
// in the C header, with the same value.
#define QEL_C_CONSTANTS(X) \
    X(FQ_96_KHZ) \
    X(FQ_88_KHZ) \
    X(FQ_48_KHZ) \
    X(FQ_44_KHZ) \
    X(FQ_32_KHZ) \
    X(FQ_24_KHZ) \
    X(FQ_22_KHZ) \
    X(FQ_16_KHZ) \
    X(FQ_12_KHZ) \
    X(FQ_11_KHZ) \
    X(FQ_8_KHZ) \
    X(FQ_6_KHZ) \
    X(MONO) \
    X(STEREO) \
    X(DEFAULT) \
    X(WAV) \
    X(MP3) \
    X(VOX) \
    X(RAW) \
    X(G726) \
    X(OGG) \
    X(G721) \
    X(G723) \
    X(AVI) \
    X(MPC) \
    X(MP2) \
    X(WMA) \
    X(G729) \
    X(G722) \
    X(FLAC) \
    X(OPUS) \
    X(BR_350_KBPS) \
    X(BR_320_KBPS) \
    X(BR_256_KBPS) \
    X(BR_224_KBPS) \
    X(BR_192_KBPS) \
    X(BR_160_KBPS) \
    X(BR_128_KBPS) \
    X(BR_112_KBPS) \
    X(BR_96_KBPS) \
    X(BR_80_KBPS) \
    X(BR_64_KBPS) \
    X(BR_56_KBPS) \
    X(BR_48_KBPS) \
    X(BR_40_KBPS) \
    X(BR_32_KBPS) \
    X(BR_24_KBPS) \
    X(BR_16_KBPS) \
    X(BR_8_KBPS) \
    X(BR_NONE) \
    X(NOERRORS) \
    X(BUSY) \
    X(MEMORY) \
    X(FORMATFILE) \
    X(FORMATNOTSUPPORT) \
    X(OUTDRIVER) \
    X(INPDRIVER) \
    X(MIXERDRIVER) \
    X(ACMDRIVER) \
    X(FILEACCESS) \
    X(INVALIDOPERATION) \
    X(INVALIDPARAM) \
    X(ASPIDRIVER) \
    X(CONTROLNOTINSTALLED) \
    X(INDEXOUTOFRANGE) \
    X(STREAM) \
    X(UNEXPECTED) \
    X(BPS_2_BIT) \
    X(BPS_3_BIT) \
    X(BPS_4_BIT) \
    X(BPS_5_BIT) \
    X(BPS_8_BIT) \
    X(BPS_16_BIT) \
    X(BPS_24_BIT) \
    X(BPS_32_BIT) \
    X(VBR_NONE) \
    X(VBR_DEFAULT) \
    X(VBR_OLD) \
    X(VBR_NEW) \
    X(VBR_MTRH) \
    X(VBR_ABR) \
    X(SIMPLY) \
    X(JOINTSTEREO) \
    X(FORCEDJOINTSTEREO) \
    X(DUALCHANNEL) \
    X(RS_CLASSIC) \
    X(RS_HIGH) \
    X(RS_VERY_HIGH)

// Walks the enumerations the library reports and looks each value up by name in the table made
// from the header's constants. The count at the end covers the other direction, a constant that no
// enumeration has.
TEST(CApi, EveryEnumerationValueHasItsConstant) {
    struct Named {
        const char* name;
        int64_t value;
    };
// X(MONO) becomes Named{"MONO", QZ_MONO}, so the text and the constant cannot drift apart, and a
// constant absent from the header stops the build.
#define X(n) Named{#n, QZ_##n},
    const Named constants[] = {QEL_C_CONSTANTS(X)};
#undef X
    size_t listed = 0;
    for (int32_t e = 0; e < qz_enum_count(); ++e) {
        // listed advances together with k but is not reset for each enumeration, so it ends as the
        // total over all of them.
        for (int32_t k = 0; k < qz_enum_value_count(e); ++k, ++listed) {
            const char* name = nullptr;
            int32_t value = 0;
            ASSERT_EQ(qz_enum_value(e, k, &name, &value), S_OK);
            const auto it = std::find_if(std::begin(constants), std::end(constants),
                                         [&](const Named& c) { return std::strcmp(c.name, name) == 0; });
            // This has to be an ASSERT: the next check dereferences the iterator, which must not
            // happen at the end of the table.
            ASSERT_NE(it, std::end(constants)) << "no QZ_" << name;
            EXPECT_EQ(it->value, value) << "QZ_" << name;
        }
    }
    EXPECT_EQ(listed, std::size(constants));
}

// Sets both directions to 16-bit mono WAV at 8000 Hz, where the coded bytes equal the sample
// bytes. That makes every result predictable: 300 samples are 600 bytes, and decoding gives back
// the input.
TEST(CApi, DataCallsIntoTheCallersBuffer) {
    qz_object* obj = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &obj), S_OK);
    const qz_value rate = Int(8000), channels = Int(1), pcm16 = Int(16);
    const qz_value arrayArgs[] = {rate, channels};
    ASSERT_EQ(qz_invoke(obj, 1, QZ_METHOD, arrayArgs, 2, nullptr, 0, nullptr, nullptr), S_OK);
    const qz_value pcmArgs[] = {rate, channels, pcm16};
    ASSERT_EQ(qz_invoke(obj, 21, QZ_METHOD, pcmArgs, 3, nullptr, 0, nullptr, nullptr), S_OK);
    const qz_value wav = Int(QZ_WAV);
    ASSERT_EQ(qz_invoke(obj, 3, QZ_METHOD, &wav, 1, nullptr, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(qz_invoke(obj, 2, QZ_METHOD, &wav, 1, nullptr, 0, nullptr, nullptr), S_OK);

    std::vector<int16_t> pcm(300);
    // Values run from -9000 to 299 * 97 - 9000 = 20003, inside the 16-bit range. The index is
    // unsigned, so small ones wrap around before the cast brings them back to negative numbers.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 97 - 9000);
    // Room for all: written at once.
    std::vector<uint8_t> out(1000, 0xEE);
    int64_t n = -1;
    ASSERT_EQ(qz_encode_into(obj, pcm.data(), 300, out.data(), 1000, &n), S_OK);
    ASSERT_EQ(n, 600);
    EXPECT_EQ(std::memcmp(out.data(), pcm.data(), 600), 0);
    // The 0xEE filler is still there right behind the 600 bytes, so nothing was written past the
    // result.
    EXPECT_EQ(out[600], 0xEE);
    // Too little room: nothing written, the result kept whole for the taking.
    std::fill(out.begin(), out.end(), 0xEE);
    // S_FALSE is not a failure: it says that the buffer was too small, and n then holds the size
    // needed rather than a size written.
    ASSERT_EQ(qz_encode_into(obj, pcm.data(), 300, out.data(), 10, &n), S_FALSE);
    ASSERT_EQ(n, 600);
    EXPECT_EQ(out[0], 0xEE);
    // A buffer one byte short is turned down with -1, and the refusal does not use the result up:
    // the next call still gets all 600 bytes.
    EXPECT_EQ(qz_take_result(out.data(), 599), -1);
    ASSERT_EQ(qz_take_result(out.data(), 1000), 600);
    EXPECT_EQ(std::memcmp(out.data(), pcm.data(), 600), 0);

    std::vector<int16_t> back(300);
    // Decoding counts room and results in samples, so 299 is one too few. qz_take_result counts
    // bytes in either direction, hence 600 for the same 300 samples.
    ASSERT_EQ(qz_decode_into(obj, out.data(), 600, back.data(), 299, &n), S_FALSE);
    ASSERT_EQ(n, 300);
    ASSERT_EQ(qz_take_result(back.data(), 600), 600);
    EXPECT_EQ(back, pcm);
    ASSERT_EQ(qz_decode_into(obj, out.data(), 600, back.data(), 300, &n), S_OK);
    EXPECT_EQ(back, pcm);

    EXPECT_EQ(qz_encode_into(obj, pcm.data(), 4, nullptr, 10, &n), E_INVALIDARG);
    EXPECT_EQ(qz_encode_into(obj, pcm.data(), -1, out.data(), 10, &n), E_INVALIDARG);
    EXPECT_EQ(qz_decode_into(obj, out.data(), 4, back.data(), 4, nullptr), E_POINTER);
    // The first argument after the object is an index into the member list, and index 0 has DISPID
    // 1. An index past the end gives -1.
    EXPECT_EQ(qz_member_dispid(obj, 0), 1);
    EXPECT_EQ(qz_member_dispid(obj, 100000), -1);
    qz_release(obj);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(CApi, StreamFormatOfTheDecoder) {
    qz_object* obj = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &obj), S_OK);
    EXPECT_EQ(qz_stream_frequency(obj), 0) << "no decoder yet";
    EXPECT_EQ(qz_stream_channels(obj), 0);
    const char* names[] = {"SetFormatPCM", "InitDecoder"};
    int32_t ids[2] = {};
    // Each name needs a call of its own. In one call the second name would be looked up as a
    // parameter of SetFormatPCM, not as a member.
    ASSERT_EQ(qz_get_ids(obj, names, 1, ids), S_OK);
    ASSERT_EQ(qz_get_ids(obj, names + 1, 1, ids + 1), S_OK);
    const qz_value pcm[] = {Int(22050), Int(2), Int(8)};
    ASSERT_EQ(qz_invoke(obj, ids[0], QZ_METHOD, pcm, 3, nullptr, 0, nullptr, nullptr), S_OK);
    const qz_value wav = Int(1);  // WAV
    qz_value r{};
    ASSERT_EQ(qz_invoke(obj, ids[1], QZ_METHOD, &wav, 1, nullptr, 0, &r, nullptr), S_OK);
    qz_value_clear(&r);
    EXPECT_EQ(qz_stream_frequency(obj), 22050);
    EXPECT_EQ(qz_stream_channels(obj), 2);
    qz_object* settings = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2LameEnc", &settings), S_OK);
    // A settings object answers -1, whereas an engine without a decoder answered 0 above, so a
    // caller can tell the two cases apart.
    EXPECT_EQ(qz_stream_frequency(settings), -1) << "no engine";
    EXPECT_EQ(qz_release(settings), 0u);
    EXPECT_EQ(qz_release(obj), 0u);
}

}  // namespace
}  // namespace qel

TEST(CApi, CatalogueListingAndTypedSetUp) {
    ASSERT_GT(qz_format_count(), 10);
    const int32_t g726 = qz_format_find("G726");
    ASSERT_GE(g726, 0);
    // Two names of one format lead to the same index, so indexes can be compared but the name
    // asked for may differ from the one the catalogue reports.
    EXPECT_EQ(qz_format_find("mulaw"), qz_format_find("ulaw"));
    EXPECT_EQ(qz_format_find("nosuch"), -1);
    qz_format_info info{};
    ASSERT_EQ(qz_format_info_get(g726, &info), 0);
    EXPECT_STREQ(info.name, "g726");
    EXPECT_EQ(info.type, QZ_G726);
    EXPECT_EQ(info.container, QZ_CONTAINER_RAW);
    ASSERT_EQ(info.option_count, 2);
    qz_option_info bits{};
    ASSERT_EQ(qz_format_option(g726, 1, &bits), 0);
    EXPECT_STREQ(bits.name, "bits");
    EXPECT_STREQ(bits.default_value, "4");
    EXPECT_STREQ(bits.accepted, "2 to 5");
    int32_t lo = 0, hi = 0;
    // The limits that accepted spells out as "2 to 5", given as numbers. The third argument picks
    // the first span.
    ASSERT_EQ(qz_format_option_span(g726, 1, 0, &lo, &hi), 0);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 5);
    int32_t mpeg[20];
    // The call returns how many rates it found, 14 here. Since mpeg is not initialised, only
    // entries 0 to 13 may be read.
    EXPECT_EQ(qz_format_bitrates(qz_format_find("mp3"), 22050, 1, mpeg, 20), 14);
    EXPECT_EQ(mpeg[13], 160);

    qz_object* e = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &e), 0);
    const qz_option three[] = {{"bits", "3"}};
    EXPECT_EQ(qz_setup(e, "g726", 8000, 1, three, 1, QZ_SETUP_ENCODE), 0);
    EXPECT_EQ(qz_encoder_ready(e), 1);
    EXPECT_STREQ(qz_setup_value(e, "bits"), "3");
    // A value the catalogue refuses, a name it does not know, a set-up the
    // engine refuses: each says why.
    const qz_option seven[] = {{"bits", "7"}};
    // The value is E_INVALIDARG, refused by the catalogue's own range. The cast is needed because
    // the literal does not fit a signed 32-bit number.
    EXPECT_EQ(qz_setup(e, "g726", 8000, 1, seven, 1, QZ_SETUP_ENCODE), static_cast<qz_hresult>(0x80070057));
    EXPECT_STREQ(qz_setup_error(), "--bits for g726 takes 2 to 5, not '7'");
    EXPECT_STREQ(qz_setup_option(), "bits");
    EXPECT_LT(qz_setup(e, "g999", 8000, 1, nullptr, 0, QZ_SETUP_DECODE), 0);
    EXPECT_NE(std::strstr(qz_setup_error(), "formats: g721"), nullptr) << qz_setup_error();
    const qz_option mp2[] = {{"bitrate", "80"}, {"channels", "2"}, {"rate", "44100"}};
    EXPECT_EQ(qz_setup(e, "mp2", 44100, 2, mp2, 3, QZ_SETUP_ENCODE), static_cast<qz_hresult>(0x80070057));
    EXPECT_NE(std::strstr(qz_setup_error(), "not 80"), nullptr) << qz_setup_error();
    const qz_option ogg[] = {{"bitrate", "900"}, {"channels", "1"}};
    // E_FAIL instead of E_INVALIDARG: 900 passes the catalogue's checks and is refused only when
    // the engine tries to set the encoder up.
    EXPECT_EQ(qz_setup(e, "ogg", 44100, 1, ogg, 2, QZ_SETUP_ENCODE), static_cast<qz_hresult>(0x80004005));
    EXPECT_NE(std::strstr(qz_setup_error(), "not 900"), nullptr) << qz_setup_error();
    EXPECT_STREQ(qz_setup_option(), "bitrate");  // the engine's refusal names the option too
    EXPECT_STREQ(qz_setup_refusal(e, 1), qz_setup_error());
    // The coded format follows the PCM side when asked.
    EXPECT_EQ(qz_setup(e, "ulaw", 22050, 2, nullptr, 0, QZ_SETUP_ENCODE | QZ_SETUP_FOLLOW_INPUT), 0);
    int32_t rate = 0, channels = 0;
    ASSERT_EQ(qz_setup_coded(e, &rate, &channels), 0);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 2);
    qz_release(e);
}
