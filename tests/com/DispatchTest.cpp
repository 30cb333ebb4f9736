// Invoke on both objects: calls without arguments take the design's
// defaults, named arguments, results as arrays with lower bound 0, array
// bounds, the settings object's properties, and the standard errors for
// calls that do not fit a member.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DispatchTestSupport.h"
#include "api/EngineAccess.h"
#include "pipeline/Compress.h"
#include "pipeline/Decompress.h"
#include "pipeline/FormatSelections.h"

namespace qel {
namespace {

using test::Call;
using test::CVariant;
using test::Get;
using test::IdOf;
using test::InvokeId;
using test::Put;

// Calls each selection method with no arguments and reads the stored selection behind the
// interface, so the check covers the values the pipeline will use and not only the return codes.
TEST(Dispatch, CallsWithoutArgumentsUseTheDefaults) {
    auto d = test::NewEngine();
    // A reference into the object that d owns, valid only as long as d is.
    CZanthe2& e = test::EngineBehind(d.get());

    ASSERT_EQ(Call(d.get(), u"SetFormatPCM"), S_OK);
    // This is a copy of the header, so it has to be fetched again after every further call, as is
    // done below. The figures follow from 16-bit mono: 1 * 16 / 8 = 2 bytes a block, and 8000 * 2
    // = 16000 bytes a second.
    WAVEFORMATEX wf = EngineAccess::Selections(e).acm.Header();
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(wf.nBlockAlign, 2);
    EXPECT_EQ(wf.nAvgBytesPerSec, 16000u);

    ASSERT_EQ(Call(d.get(), u"SetFormatADPCM"), S_OK);
    wf = EngineAccess::Selections(e).acm.Header();
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.nBlockAlign, 2048);
    EXPECT_EQ(wf.nAvgBytesPerSec, 44359u);

    ASSERT_EQ(Call(d.get(), u"SetFormatOggVorbis"), S_OK);
    // The selections do not share one unit. Ogg Vorbis holds bits per second, 128000, while the
    // MP2 and MP3 selections further down hold 128 in kbit/s.
    const OggEncoderSettings& ogg = EngineAccess::Selections(e).ogg;
    EXPECT_EQ(ogg.rate, 44100);
    EXPECT_EQ(ogg.channels, 2);
    EXPECT_EQ(ogg.nominal, 128000);
    EXPECT_EQ(ogg.minimum, 0);
    EXPECT_EQ(ogg.maximum, 0);
    EXPECT_EQ(ogg.quality, -1);

    ASSERT_EQ(Call(d.get(), u"SetFormatMP2"), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).mp2.rate, 44100);
    EXPECT_EQ(EngineAccess::Selections(e).mp2.bitrate, 128);
    EXPECT_EQ(EngineAccess::Selections(e).mp2.mode, 2);

    ASSERT_EQ(Call(d.get(), u"SetFormatMP3"), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Frequency, 44100);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 128);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Channels, 2);

    CVariant r;
    ASSERT_EQ(Call(d.get(), u"IsFormatOggVorbisAvailable", {}, &r), S_OK);
    EXPECT_EQ(r.v.vt, VT_BOOL);
    // VARIANT_TRUE is -1, so automation results are compared with the constant and not with 1 or
    // the C++ true.
    EXPECT_EQ(r.v.boolVal, VARIANT_TRUE);
    // The defaults are 44100 Hz stereo at 128 kbit/s; libvorbis codes no
    // mono stream at 900 kbit/s.
    auto f = CVariant::I4(44100), c = CVariant::I4(1), b = CVariant::I4(900);
    ASSERT_EQ(Call(d.get(), u"IsFormatOggVorbisAvailable", {&f, &c, &b}, &r), S_OK);
    EXPECT_EQ(r.v.boolVal, VARIANT_FALSE);
    ASSERT_EQ(Call(d.get(), u"IsFormatMpegAvailable", {}, &r), S_OK);
    EXPECT_EQ(r.v.boolVal, VARIANT_TRUE);

    auto s = test::NewSettings();
    auto v = CVariant::I4(320);
    // The property is moved away from its default of 192 first. Otherwise the comparison with
    // Defaults() would also pass if the preset call did nothing.
    ASSERT_EQ(Put(s.get(), u"VbrBitrate", v), S_OK);
    ASSERT_EQ(Call(s.get(), u"SetParamsFromPreset"), S_OK);
    EXPECT_EQ(test::SettingsBehind(s.get()).Settings(), LameSettings::Defaults());
}

TEST(Dispatch, NamedAndMissingArgumentsFillTheirPositions) {
    auto d = test::NewEngine();
    CZanthe2& e = test::EngineBehind(d.get());
    const DISPID pcm = IdOf(d.get(), u"SetFormatPCM");
    // SetFormatPCM(BitsPerSample:=24, nChannels:=2), rate left at 8000.
    auto bits = CVariant::I4(24), ch = CVariant::I2(2);
    // The names {2, 1} pair with the values in the same order: 24 goes to position 2 and the
    // channel count 2 to position 1. Position 0, the rate, is not passed at all.
    ASSERT_EQ(InvokeId(d.get(), pcm, DISPATCH_METHOD, {&bits, &ch}, nullptr, nullptr, {2, 1}), S_OK);
    WAVEFORMATEX wf = EngineAccess::Selections(e).acm.Header();
    EXPECT_EQ(wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(wf.nChannels, 2);
    // Two channels of 24 bits make 2 * 24 / 8 = 6 bytes a block, and 8000 * 6 gives the 48000
    // bytes a second below.
    EXPECT_EQ(wf.nBlockAlign, 6);
    EXPECT_EQ(wf.nAvgBytesPerSec, 48000u);
    // SetFormatPCM(44100, <missing>, 8): the marker stands for the default.
    auto rate = CVariant::I4(44100), missing = CVariant::Missing(), eight = CVariant::I8(8);
    ASSERT_EQ(Call(d.get(), u"SetFormatPCM", {&rate, &missing, &eight}), S_OK);
    wf = EngineAccess::Selections(e).acm.Header();
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.wBitsPerSample, 8);
    // SetFormatVOX(Variant:=1) picks the standard coder at 8000 Hz; without
    // arguments it is the system's own again.
    const DISPID vox = IdOf(d.get(), u"SetFormatVOX");
    EXPECT_EQ(vox, 31);
    auto standard = CVariant::I4(1);
    ASSERT_EQ(InvokeId(d.get(), vox, DISPATCH_METHOD, {&standard}, nullptr, nullptr, {1}), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).vox.rate, 8000);
    EXPECT_EQ(EngineAccess::Selections(e).vox.variant, 1);
    ASSERT_EQ(Call(d.get(), u"SetFormatVOX"), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).vox.variant, 0);
}

// Checks how arguments are converted before they reach SetFormatArray: through a reference, from
// narrower integers, from a floating-point number and from a boolean.
TEST(Dispatch, ArgumentsByReferenceAndOfAnyIntegerWidth) {
    auto d = test::NewEngine();
    CZanthe2& e = test::EngineBehind(d.get());
    int32_t rate = 8000;
    int16_t channels = 1;
    CVariant byRefRate, byRefChannels;
    // With VT_BYREF the variant holds only the address of rate, so the local variable has to live
    // until the call is over.
    byRefRate.v.vt = VT_I4 | VT_BYREF;
    byRefRate.v.plVal = &rate;
    byRefChannels.v.vt = VT_I2 | VT_BYREF;
    byRefChannels.v.piVal = &channels;
    ASSERT_EQ(Call(d.get(), u"SetFormatArray", {&byRefRate, &byRefChannels}), S_OK);
    EXPECT_EQ(e.ArrayFrequency(), 8000);
    EXPECT_EQ(e.ArrayChannels(), 1);

    CVariant u1, dbl;
    u1.v.vt = VT_UI1;
    // 200 has the top bit of the byte set. It must arrive as 200 and not as -56, which shows that
    // the byte is widened without a sign.
    u1.v.bVal = 200;
    dbl.v.vt = VT_R8;
    dbl.v.dblVal = 2.5;  // rounds to even: 2
    ASSERT_EQ(Call(d.get(), u"SetFormatArray", {&u1, &dbl}), S_OK);
    EXPECT_EQ(e.ArrayFrequency(), 200);
    EXPECT_EQ(e.ArrayChannels(), 2);
    // VARIANT_TRUE becomes the integer -1, and the method stores it as it is: a call that returns
    // S_OK has not thereby checked the channel count.
    auto boolean = CVariant::Bool(VARIANT_TRUE);
    auto one = CVariant::I4(11025);
    ASSERT_EQ(Call(d.get(), u"SetFormatArray", {&one, &boolean}), S_OK);
    EXPECT_EQ(e.ArrayChannels(), -1);
}

// Runs one engine through its states: no encoder, a working one, a refused set-up and a working
// one again. The data calls succeed throughout and show the state only in what they return.
TEST(Dispatch, ResultsAreArraysWithLowerBoundZero) {
    auto d = test::NewEngine();
    auto pcm = CVariant::Samples({1, 2, 3, 4});
    CVariant r;
    // Without an encoder the call still returns S_OK and a byte array, which is merely empty. A
    // host cannot tell a missing set-up from the return code.
    ASSERT_EQ(Call(d.get(), u"EncodeArray", {&pcm}, &r), S_OK);
    EXPECT_TRUE(r.Elements<uint8_t>(VT_UI1).empty()) << "no encoder set up yet";
    auto bytes = CVariant::Bytes({1, 2, 3, 4});
    ASSERT_EQ(Call(d.get(), u"DecodeArray", {&bytes}, &r), S_OK);
    EXPECT_TRUE(r.Elements<int16_t>(VT_I2).empty());

    auto mpc = CVariant::I4(MPC);
    ASSERT_EQ(Call(d.get(), u"InitEncoder", {&mpc}, &r), S_OK);
    EXPECT_EQ(r.v.vt, VT_I4);
    EXPECT_EQ(r.v.lVal, 1152);
    EXPECT_EQ(Get(d.get(), u"CurrentEncoderFormat").v.lVal, MPC);
    // Encoder and decoder are set up separately, so after InitEncoder the decoder's format is
    // still DEFAULT.
    EXPECT_EQ(Get(d.get(), u"CurrentDecoderFormat").v.lVal, DEFAULT);
    EXPECT_EQ(Get(d.get(), u"ArrayFrequency").v.lVal, 44100);
    EXPECT_EQ(Get(d.get(), u"LastErrorNum").v.lVal, NOERRORS);
    // A refused set-up says why through the automation interface too.
    EXPECT_EQ(Get(d.get(), u"EncoderSetupRefusal").v.vt, VT_BSTR);
    // The variant returned by Get is a temporary that lasts to the end of the whole expression, so
    // its string is still there while it is converted. Keeping the view for a later line would
    // leave it dangling.
    EXPECT_EQ(Utf16ToUtf8(BstrView(Get(d.get(), u"EncoderSetupRefusal").v.bstrVal)), "");
    auto rate = CVariant::I4(8000), width = CVariant::I4(7), g726 = CVariant::I4(G726);
    // The width of 7 is stored without complaint. Only InitEncoder turns it down, and even that
    // call returns S_OK, so the reason has to be read from EncoderSetupRefusal.
    ASSERT_EQ(Call(d.get(), u"SetFormatG726", {&rate, &width}), S_OK);
    ASSERT_EQ(Call(d.get(), u"InitEncoder", {&g726}, &r), S_OK);
    EXPECT_EQ(Utf16ToUtf8(BstrView(Get(d.get(), u"EncoderSetupRefusal").v.bstrVal)),
              "G.726 codes 2, 3, 4 or 5 bits, not 7");
    // Brings back a working encoder, so that the empty array below reaches a codec and not the
    // refused set-up.
    ASSERT_EQ(Call(d.get(), u"InitEncoder", {&mpc}, &r), S_OK);
    // A missing or empty array is the end of the stream.
    CVariant empty;
    ASSERT_EQ(Call(d.get(), u"EncodeArray", {&empty}, &r), S_OK);
    EXPECT_TRUE(r.Elements<uint8_t>(VT_UI1).empty());
}

// Reference G.726 round trip through the dispatch layer when the codec is
// built in; the arrays come with lower bounds other than 0.
TEST(Dispatch, ArrayElementCountsComeFromTheRealBounds) {
    std::vector<int16_t> tone(1600);
    // A sawtooth with a period of 40 samples, rising from -16000 to 39 * 800 - 16000 = 15200,
    // which stays inside the 16-bit range.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40) * 800 - 16000);

    // Each run gets a new engine, because codec state left from an earlier run would change the
    // bytes and spoil the comparison. The result false means that there is no encoder to test.
    auto encodeWith = [&](int32_t lowerBound, std::vector<uint8_t>& out) {
        auto d = test::NewEngine();
        auto rate = CVariant::I4(8000), mono = CVariant::I4(1), g726 = CVariant::I4(G726);
        EXPECT_EQ(Call(d.get(), u"SetFormatArray", {&rate, &mono}), S_OK);
        EXPECT_EQ(Call(d.get(), u"SetFormatG726"), S_OK);
        EXPECT_EQ(Call(d.get(), u"InitEncoder", {&g726}), S_OK);
        // InitEncoder returns S_OK even when it sets nothing up, so readiness has to be asked for
        // separately.
        if (!test::EngineBehind(d.get()).EncoderReady()) return false;
        // The array's data sits inside a larger block whose next sample is
        // loud: a read past the last element would change the output.
        std::vector<int16_t> block(tone);
        block.push_back(32767);
        CVariant a;
        // The descriptor is built by hand so that pvData can point into the larger block. An array
        // allocated by the system would not have a known sample behind its end.
        SAFEARRAY sa{};
        sa.cDims = 1;
        sa.cbElements = 2;
        sa.pvData = block.data();
        // The count stays 1600 whatever the lower bound is. With bound 1 the last index is 1600,
        // with -3 it is 1596; taking last index + 1 as the count would give 1601 and 1597 instead
        // of 1600.
        sa.rgsabound[0] = {static_cast<uint32_t>(tone.size()), lowerBound};
        // Passing the array by reference leaves its ownership with the caller, so clearing the
        // variant does not try to free a descriptor that lives on the stack.
        a.v.vt = VT_ARRAY | VT_I2 | VT_BYREF;
        SAFEARRAY* psa = &sa;
        a.v.pparray = &psa;
        CVariant r, flush;
        EXPECT_EQ(Call(d.get(), u"EncodeArray", {&a}, &r), S_OK);
        // Copied out at once, since the flush call below puts its own result into r.
        out = r.Elements<uint8_t>(VT_UI1);
        // An empty variant ends the stream, and the encoder hands over what it still held. The two
        // parts together are the complete output.
        EXPECT_EQ(Call(d.get(), u"EncodeArray", {&flush}, &r), S_OK);
        const auto tail = r.Elements<uint8_t>(VT_UI1);
        out.insert(out.end(), tail.begin(), tail.end());
        return true;
    };
    std::vector<uint8_t> base, shifted, negative;
    // The run with lower bound 0 is the reference for the other two. Without a G.726 encoder the
    // test ends here as skipped, so the later lines can rely on base being filled.
    if (!encodeWith(0, base)) GTEST_SKIP() << "G.726 encoder not built into this library";
    ASSERT_TRUE(encodeWith(1, shifted));
    ASSERT_TRUE(encodeWith(-3, negative));
    EXPECT_FALSE(base.empty());
    EXPECT_EQ(shifted, base) << "an array with lower bound 1 was read past its end";
    EXPECT_EQ(negative, base) << "an array with a negative lower bound lost elements";

    // Decoding: the same bytes with lower bound 0 and 1 (a trailing byte in
    // memory after the array) give the same samples.
    auto decodeWith = [&](int32_t lowerBound) {
        auto d = test::NewEngine();
        auto rate = CVariant::I4(8000), mono = CVariant::I4(1), g726 = CVariant::I4(G726);
        EXPECT_EQ(Call(d.get(), u"SetFormatArray", {&rate, &mono}), S_OK);
        EXPECT_EQ(Call(d.get(), u"SetFormatG726"), S_OK);
        EXPECT_EQ(Call(d.get(), u"InitDecoder", {&g726}), S_OK);
        std::vector<uint8_t> block(base);
        block.push_back(0x5A);
        SAFEARRAY sa{};
        sa.cDims = 1;
        sa.cbElements = 1;
        sa.pvData = block.data();
        sa.rgsabound[0] = {static_cast<uint32_t>(base.size()), lowerBound};
        CVariant a, r, flush;
        a.v.vt = VT_ARRAY | VT_UI1;
        a.v.parray = &sa;
        EXPECT_EQ(Call(d.get(), u"DecodeArray", {&a}, &r), S_OK);
        // This variant holds the array by value, so it would count as its owner. Resetting the
        // type makes it forget the stack descriptor before the destructor runs.
        a.v.vt = VT_EMPTY;
        std::vector<int16_t> out = r.Elements<int16_t>(VT_I2);
        EXPECT_EQ(Call(d.get(), u"DecodeArray", {&flush}, &r), S_OK);
        const auto tail = r.Elements<int16_t>(VT_I2);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const std::vector<int16_t> pcm0 = decodeWith(0);
    // As many samples come back as went in, 1600, so the comparison below starts from a complete
    // decode.
    EXPECT_EQ(pcm0.size(), tone.size());
    EXPECT_EQ(decodeWith(1), pcm0) << "a byte array with lower bound 1 was read past its end";
}

// An array whose first index is -1 must get through the call without an error. Its six bytes end
// at index 4, and the answer is still a sample array, though an empty one.
TEST(Dispatch, DecodeArrayWithNegativeLowerBoundReturnsAnEmptyArray) {
    auto d = test::NewEngine();
    auto mpc = CVariant::I4(MPC);
    ASSERT_EQ(Call(d.get(), u"InitDecoder", {&mpc}), S_OK);
    // Asserted first, so that the empty result below cannot be put down to a decoder that was
    // never set up.
    ASSERT_TRUE(test::EngineBehind(d.get()).DecoderReady());
    auto bytes = CVariant::Bytes({1, 2, 3, 4, 5, 6}, -1);
    CVariant r;
    ASSERT_EQ(Call(d.get(), u"DecodeArray", {&bytes}, &r), S_OK);
    EXPECT_TRUE(r.Elements<int16_t>(VT_I2).empty());
}

TEST(Dispatch, AcmExtraBytesAreCountedFromTheArraysBounds) {
    auto d = test::NewEngine();
    CZanthe2& e = test::EngineBehind(d.get());
    CVariant fmt;
    ACMFormat rec{};
    rec.wFormatTag = 2;
    // The header announces four extra bytes. The bytes themselves come separately, with
    // SetFormatACM_cbArray.
    rec.cbSize = 4;
    fmt.v.vt = VT_RECORD;
    fmt.v.record.pvRecord = &rec;
    fmt.v.record.pRecInfo = AcmFormatRecordInfo();
    ASSERT_EQ(Call(d.get(), u"SetFormatACM", {&fmt}), S_OK);
    fmt.v.vt = VT_EMPTY;  // the record is the test's own
    EXPECT_EQ(EngineAccess::Selections(e).acm.Header().wFormatTag, 2);

    // Four bytes with lower bound 1, followed in memory by a fifth.
    uint8_t block[5] = {0x11, 0x22, 0x33, 0x44, 0xEE};
    SAFEARRAY sa{};
    sa.cDims = 1;
    sa.cbElements = 1;
    sa.pvData = block;
    // Four elements starting at index 1, so the last index is 4. Counting last index + 1 would
    // give five and copy the 0xEE as well.
    sa.rgsabound[0] = {4, 1};
    CVariant arr;
    arr.v.vt = VT_ARRAY | VT_UI1;
    arr.v.parray = &sa;
    ASSERT_EQ(Call(d.get(), u"SetFormatACM_cbArray", {&arr}), S_OK);
    // Detaches the stack array again, so that the variant's destructor does not try to free it.
    arr.v.vt = VT_EMPTY;
    for (const CAcmFormatBuffer* buf : {&EngineAccess::Selections(e).acm, &EngineAccess::Selections(e).acm}) {
        // The fixed part of a WAVEFORMATEX is 18 bytes long, and the extra bytes follow it
        // directly. The fifth one, at offset 22, has to be 0: an 0xEE there would mean that the
        // copy ran past the array.
        EXPECT_EQ(std::vector<uint8_t>(buf->data() + 18, buf->data() + 23),
                  (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x00}));
        EXPECT_EQ(buf->Header().cbSize, 4);
    }
}

// Writes a property, reads it back and compares both the value and its variant type, which can
// differ from the type written. The later part checks what the command line and a preset do to the
// same object.
TEST(Dispatch, SettingsPropertiesKeepTheirAutomationTypes) {
    auto s = test::NewSettings();
    EXPECT_EQ(Get(s.get(), u"VbrBitrate").v.lVal, 192);
    // What to write, then the type and value expected on reading. The properties treat input
    // differently: BitReservoir turns VARIANT_TRUE into 1 while WritingVBRHeader keeps -1,
    // ShortBlocks turns 5 into 1, and Channels keeps the low 16 bits, so 65537 reads as 1.
    struct Row {
        const char16_t* name;
        CVariant put;
        VARTYPE vt;
        int32_t expected;
    } rows[] = {
        {u"BitReservoir", CVariant::Bool(VARIANT_TRUE), VT_BOOL, 1},
        {u"BitReservoir", CVariant::Bool(0), VT_BOOL, 0},
        {u"ShortBlocks", CVariant::I4(5), VT_BOOL, 1},
        {u"WritingVBRHeader", CVariant::Bool(VARIANT_TRUE), VT_BOOL, -1},
        {u"WritingVBRHeader", CVariant::Bool(1), VT_BOOL, 1},
        {u"Bitrate", CVariant::I4(350), VT_I4, 350},
        {u"Channels", CVariant::I4(65537), VT_I4, 1},
        {u"VbrCodingMethod", CVariant::I4(-1), VT_I4, -1},
        {u"VbrQuality", CVariant::I2(9), VT_I2, 9},
        {u"LowPassFrequency", CVariant::I8(19500), VT_I4, 19500},
        {u"Frequency", CVariant::I4(22050), VT_I4, 22050},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(Put(s.get(), r.name, r.put), S_OK) << Utf16ToUtf8(r.name);
        const CVariant got = Get(s.get(), r.name);
        EXPECT_EQ(got.v.vt, r.vt) << Utf16ToUtf8(r.name);
        // The variant is a union, so the member to read depends on the type. Reading a boolean
        // through lVal would take in two bytes that do not belong to it.
        const int32_t value = got.v.vt == VT_I4 ? got.v.lVal : got.v.vt == VT_I2 ? got.v.iVal : got.v.boolVal;
        EXPECT_EQ(value, r.expected) << Utf16ToUtf8(r.name);
    }
    auto line = CVariant::Str(u"-b 256 -m j");
    ASSERT_EQ(Call(s.get(), u"SetParamsFromCommandLine", {&line}), S_OK);
    EXPECT_EQ(Get(s.get(), u"Bitrate").v.lVal, 256);
    EXPECT_EQ(Get(s.get(), u"TypeStereo").v.lVal, 2);
    // The command line names only a bitrate and a stereo mode, yet this property has gone from 192
    // to 128. Parsing a line also changes settings that it does not mention.
    EXPECT_EQ(Get(s.get(), u"VbrBitrate").v.lVal, 128);
    auto five = CVariant::I2(5);
    ASSERT_EQ(Call(s.get(), u"SetParamsFromAltPreset", {&five}), S_OK);
    EXPECT_EQ(Get(s.get(), u"Bitrate").v.lVal, 320);
}

// The engine does two things with the object it is given: it holds on to it and copies its values
// into the selection. The test keeps the two apart by changing the object after the call.
TEST(Dispatch, SetFormatMP3ExTakesTheHostsSettingsObject) {
    auto d = test::NewEngine();
    auto s = test::NewSettings();
    CZanthe2& e = test::EngineBehind(d.get());
    ASSERT_EQ(Put(s.get(), u"Bitrate", CVariant::I4(64)), S_OK);
    auto obj = CVariant::Object(s.get());
    ASSERT_EQ(Call(d.get(), u"SetFormatMP3Ex", {&obj}), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 64);
    // Compares addresses: the engine holds the host's own object, not a duplicate of it.
    EXPECT_EQ(e.LameSettingsObject(), &test::SettingsBehind(s.get()));
    // A later change reaches the pipeline only with the next call.
    ASSERT_EQ(Put(s.get(), u"Bitrate", CVariant::I4(96)), S_OK);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 64);
    // SetFormatMP3 now resets and rewrites the host's object.
    auto f = CVariant::I4(22050), b = CVariant::I4(32), c = CVariant::I4(1);
    ASSERT_EQ(Call(d.get(), u"SetFormatMP3", {&f, &b, &c}), S_OK);
    EXPECT_EQ(Get(s.get(), u"Bitrate").v.lVal, 32);
    EXPECT_EQ(Get(s.get(), u"Frequency").v.lVal, 22050);

    // An object without the settings interface, or none, changes nothing.
    auto other = test::NewEngine();
    auto wrong = CVariant::Object(other.get());
    CVariant none;
    none.v.vt = VT_DISPATCH;
    // Both calls return S_OK although nothing is taken over, so the held object is the only sign
    // that they had no effect.
    ASSERT_EQ(Call(d.get(), u"SetFormatMP3Ex", {&wrong}), S_OK);
    ASSERT_EQ(Call(d.get(), u"SetFormatMP3Ex", {&none}), S_OK);
    EXPECT_EQ(e.LameSettingsObject(), &test::SettingsBehind(s.get()));
}

// Runs a table of calls that must fail, each with its own error, on both objects. Each failure
// also has to leave the result variant empty.
TEST(Dispatch, CallsThatDoNotFitAMemberGetTheStandardErrors) {
    auto d = test::NewEngine();
    auto s = test::NewSettings();
    const auto i4 = CVariant::I4(8000);
    const auto str = CVariant::Str(u"8000");
    // Two to the power of 40 does not fit in 32 bits. The 40000 on the next line does, but is
    // above 32767 and so fails only where a parameter is 16 bits wide.
    const auto huge = CVariant::I8(int64_t{1} << 40);
    const auto big16 = CVariant::I4(40000);
    const auto bytes = CVariant::Bytes({1, 2, 3, 4});
    const auto missing = CVariant::Missing();
    // The element type is the one EncodeArray expects, so only the second dimension can be the
    // cause of the refusal.
    CVariant twoDims;
    const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    twoDims.v.vt = VT_ARRAY | VT_I2;
    twoDims.v.parray = SafeArrayCreate(VT_I2, 2, bounds);
    CVariant badTag;
    badTag.v.vt = 0x0FFF;

    // argErr is an index into the argument block, which runs from the last argument to the first.
    // In the row {&huge, &i4} the first argument is wrong and the index is 1; in {&i4, &str} the
    // second is wrong and it is 0.
    struct Row {
        IDispatch* target;
        DISPID id;
        uint16_t flags;
        std::vector<const CVariant*> args;
        HRESULT expected;
        uint32_t argErr;  // UINT32_MAX: not set
    } rows[] = {
        {d.get(), 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, UINT32_MAX},
        {d.get(), 28, DISPATCH_METHOD, {&i4, &i4}, DISP_E_BADPARAMCOUNT, UINT32_MAX},
        {d.get(), 1, DISPATCH_METHOD, {&i4}, DISP_E_PARAMNOTOPTIONAL, UINT32_MAX},
        {d.get(), 1, DISPATCH_METHOD, {&i4, &missing}, DISP_E_PARAMNOTOPTIONAL, UINT32_MAX},
        {d.get(), 1, DISPATCH_METHOD, {&i4, &str}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 1, DISPATCH_METHOD, {&huge, &i4}, DISP_E_OVERFLOW, 1},
        {d.get(), 1, DISPATCH_METHOD, {&badTag, &i4}, DISP_E_BADVARTYPE, 1},
        {d.get(), 27, DISPATCH_METHOD, {&i4, &i4, &i4, &i4, &i4, &big16}, DISP_E_OVERFLOW, 0},
        {d.get(), 4, DISPATCH_METHOD, {&bytes}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 4, DISPATCH_METHOD, {&twoDims}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 5, DISPATCH_METHOD, {&i4}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 20, DISPATCH_METHOD, {&i4}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 34, DISPATCH_METHOD, {&i4}, DISP_E_TYPEMISMATCH, 0},
        {d.get(), 10, DISPATCH_PROPERTYPUT, {&i4}, DISP_E_MEMBERNOTFOUND, UINT32_MAX},
        {d.get(), 10, DISPATCH_PROPERTYGET, {&i4}, DISP_E_BADPARAMCOUNT, UINT32_MAX},
        {d.get(), 3, DISPATCH_PROPERTYGET, {&i4}, DISP_E_MEMBERNOTFOUND, UINT32_MAX},
        {s.get(), 1, DISPATCH_METHOD, {&i4}, DISP_E_TYPEMISMATCH, 0},
        {s.get(), 2, DISPATCH_METHOD, {&big16}, DISP_E_OVERFLOW, 0},
        {s.get(), 28, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, UINT32_MAX},
        {s.get(), 32, DISPATCH_PROPERTYPUT, {&str}, DISP_E_TYPEMISMATCH, UINT32_MAX},
    };
    for (const Row& r : rows) {
        // Set anew for every row, so that an index reported for an earlier row cannot make a later
        // one pass.
        uint32_t argErr = UINT32_MAX;
        CVariant result;
        HRESULT hr;
        if (r.flags == DISPATCH_PROPERTYPUT) {
            // A plain copy of the structure, which does not own what it points to. The string of a
            // string argument still belongs to the CVariant in the row, and arg must not be
            // cleared.
            VARIANT arg = r.args[0]->v;
            // A property put passes its value as an argument with this reserved name, so the block
            // has one argument and one named argument.
            DISPID putId = DISPID_PROPERTYPUT;
            DISPPARAMS p{&arg, &putId, 1, 1};
            hr = r.target->Invoke(r.id, IID_NULL, 0, r.flags, &p, &result.v, nullptr, &argErr);
        } else {
            hr = InvokeId(r.target, r.id, r.flags, r.args, &result, &argErr);
        }
        EXPECT_EQ(hr, r.expected) << "DISPID " << r.id;
        if (r.argErr != UINT32_MAX) {
            EXPECT_EQ(argErr, r.argErr) << "DISPID " << r.id;
        }
        EXPECT_EQ(result.v.vt, VT_EMPTY) << "a failed call left a result";
    }

    // Malformed argument blocks and a non-null interface identifier.
    VARIANT arg = i4.v;
    // SetFormatPCM has positions 0 to 2, so an argument named 7 belongs to no parameter.
    DISPID badName = 7;
    DISPPARAMS named{&arg, &badName, 1, 1};
    EXPECT_EQ(d->Invoke(21, IID_NULL, 0, DISPATCH_METHOD, &named, nullptr, nullptr, nullptr), DISP_E_PARAMNOTFOUND);
    // Claims two arguments but supplies no array for them. This has to be refused before anything
    // is read from it.
    DISPPARAMS noArray{nullptr, nullptr, 2, 0};
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &noArray, nullptr, nullptr, nullptr), E_INVALIDARG);
    // The interface identifier is reserved and must be IID_NULL. The next call differs only in
    // that and succeeds, which also shows that a member needing no arguments accepts a null
    // argument block.
    EXPECT_EQ(d->Invoke(26, IID_IDispatch, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->Invoke(26, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

using test::CVariant;

// The selection methods of the codecs over outside libraries: every
// argument reaches its field in the order the type description gives, and
// the ones left out take their defaults.
TEST(Dispatch, NewCodecSelectionsTakeTheirArgumentsInOrder) {
    auto d = test::NewEngine();
    // A reference, so it shows the outcome of each later call without being fetched again.
    const FormatSelections& s = EngineAccess::Selections(test::EngineBehind(d.get()));
    auto i4 = [](int32_t v) { return CVariant::I4(v); };
    {
        // The argument is in kbit/s and the selection in bit/s, so 56 is stored as 56000.
        const CVariant a = i4(56);
        ASSERT_EQ(test::Call(d.get(), u"SetFormatG722", {&a}), S_OK);
        EXPECT_EQ(s.g722.bitrate, 56000);
        ASSERT_EQ(test::Call(d.get(), u"SetFormatG722"), S_OK);
        EXPECT_EQ(s.g722.bitrate, 64000);
    }
    {
        const CVariant a = i4(1);
        ASSERT_EQ(test::Call(d.get(), u"SetFormatG729", {&a}), S_OK);
        EXPECT_TRUE(s.g729.set && s.g729.packets);
    }
    {
        // Four different values, so two arguments that changed places would show up in the fields
        // below.
        const CVariant a = i4(8000), b = i4(1), c = i4(8), k = i4(1152);
        ASSERT_EQ(test::Call(d.get(), u"SetFormatFLAC", {&a, &b, &c, &k}), S_OK);
        EXPECT_EQ(s.flac.rate, 8000);
        EXPECT_EQ(s.flac.channels, 1);
        EXPECT_EQ(s.flac.level, 8);
        EXPECT_EQ(s.flac.blockSize, 1152);
    }
    {
        // Only the bitrate is converted, from 24 kbit/s to 24000 bit/s. The frame length is passed
        // in microseconds already, so 10000 is stored as it is.
        const CVariant a = i4(16000), b = i4(1), c = i4(24), k = i4(5), app = i4(1), fr = i4(10000), vbr = i4(0),
                       dr = i4(8000);
        ASSERT_EQ(test::Call(d.get(), u"SetFormatOpus", {&a, &b, &c, &k, &app, &fr, &vbr, &dr}), S_OK);
        EXPECT_EQ(s.opus.rate, 16000);
        EXPECT_EQ(s.opus.channels, 1);
        EXPECT_EQ(s.opus.bitrate, 24000);
        EXPECT_EQ(s.opus.complexity, 5);
        EXPECT_EQ(s.opus.application, 1);
        EXPECT_EQ(s.opus.frameMicroseconds, 10000);
        EXPECT_FALSE(s.opus.vbr);
        EXPECT_EQ(s.opus.decodeRate, 8000);
        // A call without arguments replaces the whole set checked here: the 16000 Hz, the constant
        // bitrate and the 10 ms frames chosen just before do not carry over.
        ASSERT_EQ(test::Call(d.get(), u"SetFormatOpus"), S_OK);
        EXPECT_EQ(s.opus.rate, 48000);
        EXPECT_TRUE(s.opus.vbr);
        EXPECT_EQ(s.opus.frameMicroseconds, 20000);
    }
}

}  // namespace
}  // namespace qel
