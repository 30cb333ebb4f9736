// The settings object: property semantics, presets and the option string.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "mpeg/LameOptionParser.h"
#include "qelzanthe2/Constants.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel {
namespace {

// Baseline for the expected records below. Each call returns a fresh value, so a test can edit its
// copy without affecting another.
LameSettings Reset() { return LameSettings::Defaults(); }

// Creation and reset are two different states: a new object carries VbrBitrate 192, while preset 0
// brings back the plain defaults with 128. Tests that compare against Reset() therefore have to go
// through a reset first.
TEST(LameSettingsObject, StartsWithDefaultsAndVbrBitrate192) {
    auto s = CZanthe2LameEnc::Create();
    LameSettings expected = Reset();
    expected.VbrBitrate = 192;
    EXPECT_EQ(s->Settings(), expected);
    s->SetParamsFromPreset(0);
    EXPECT_EQ(s->Settings(), Reset());
    EXPECT_EQ(s->VbrBitrate(), 128);
}

TEST(LameSettingsObject, PropertiesWidenNegateAndTruncateAsDocumented) {
    auto s = CZanthe2LameEnc::Create();
    // The property is the inverse of the stored flag, so a nonzero value is not kept as given: -1
    // stores NoBitReservoir 0, which reads back as 1. WritingVBRHeader below has no such inversion
    // and returns -1 unchanged.
    s->BitReservoir(-1);
    EXPECT_EQ(s->BitReservoir(), 1);
    EXPECT_EQ(s->Settings().NoBitReservoir, 0);
    s->BitReservoir(0);
    EXPECT_EQ(s->BitReservoir(), 0);
    EXPECT_EQ(s->Settings().NoBitReservoir, 1);
    s->ShortBlocks(0);
    EXPECT_EQ(s->Settings().NoShortBlocks, 1);
    EXPECT_EQ(s->ShortBlocks(), 0);

    s->WritingVBRHeader(-1);
    EXPECT_EQ(s->WritingVBRHeader(), -1);
    s->ErrorProtection(1);
    EXPECT_EQ(s->ErrorProtection(), 1);

    s->Bitrate(BR_350_KBPS);
    EXPECT_EQ(s->Bitrate(), 350);
    s->Channels(65537);  // low 16 bits
    EXPECT_EQ(s->Channels(), 1);
    s->VbrCodingMethod(VBR_NONE);
    EXPECT_EQ(s->VbrCodingMethod(), -1);  // sign kept through the 16-bit field
    // Only the low 16 bits survive: 0x12345 loses its leading 1 and reads back as 0x2345, which is
    // positive because bit 15 is clear.
    s->TypeStereo(0x12345);
    EXPECT_EQ(s->TypeStereo(), 0x2345);
    s->VbrBitrate(-2);
    EXPECT_EQ(s->VbrBitrate(), -2);

    // These fields are wider than the 16-bit ones above: 123456789 and 100000 would not come back
    // intact from a 16-bit field.
    s->Frequency(123456789);
    s->LowPassFrequency(-7);
    s->HighPassWidth(100000);
    EXPECT_EQ(s->Frequency(), 123456789);
    EXPECT_EQ(s->LowPassFrequency(), -7);
    EXPECT_EQ(s->HighPassWidth(), 100000);
}

TEST(LameSettingsObject, ReferenceCountAndInterfaces) {
    auto s = CZanthe2LameEnc::Create();
    void* p = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IZanthe2LameEnc, &p), S_OK);
    // A void pointer carries no type to adjust by, so it is cast back to exactly the interface
    // that was asked for before the addresses are compared.
    EXPECT_EQ(static_cast<IZanthe2LameEnc*>(p), static_cast<IZanthe2LameEnc*>(s.get()));
    // Release returns the count that remains, here the one reference still held by s. Without this
    // call the object would outlive s.
    EXPECT_EQ(s->Release(), 1u);  // the reference QueryInterface added
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // p still holds the pointer from the successful query, so the null check that follows shows
    // that a failed query clears the output.
    EXPECT_EQ(s->QueryInterface(other, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(LamePresets, RowsWriteTheirFieldsAndLeaveTheRest) {
    auto s = CZanthe2LameEnc::Create();
    // Removes the creation value of VbrBitrate, so that the presets are laid over the plain
    // defaults.
    s->SetParamsFromPreset(0);
    // A marker value that would show if a preset row wrote this field or reset the record.
    s->AbrBitrate(99);
    s->SetParamsFromPreset(5);
    EXPECT_EQ(s->Frequency(), 32000);
    EXPECT_EQ(s->Channels(), 1);
    EXPECT_EQ(s->LowPassWidth(), 2000);
    EXPECT_EQ(s->Settings().NoShortBlocks, 1);
    EXPECT_EQ(s->AbrBitrate(), 99);  // no row touches it
    // Applied on top of preset 5 with no reset between them, so fields that row 6 does not write
    // keep row 5's values. The outcome of a preset thus depends on what was set before it.
    s->SetParamsFromPreset(6);
    EXPECT_EQ(s->Settings().NoShortBlocks, 1);  // row 6 leaves it
    EXPECT_EQ(s->Frequency(), 44100);
    EXPECT_EQ(s->VbrBitrate(), 256);
    EXPECT_EQ(s->LowPassFrequency(), 15000);
    EXPECT_EQ(s->HighPassFrequency(), -1);

    s->SetParamsFromAltPreset(5);
    EXPECT_EQ(s->Bitrate(), 320);
    EXPECT_EQ(s->Settings().PresetKind, 4);
    EXPECT_EQ(s->LowPassFrequency(), 20500);

    LameSettings viaPreset, viaAlt;
    s->SetParamsFromPreset(0);
    s->SetParamsFromPreset(102);
    viaPreset = s->Settings();
    // Without this second reset the alternate preset would be laid over the result of preset 102,
    // and the records could match even if it wrote nothing. Numbers from 100 up address the
    // alternate presets: 102 is alternate preset 2.
    s->SetParamsFromPreset(0);
    s->SetParamsFromAltPreset(2);
    viaAlt = s->Settings();
    EXPECT_EQ(viaPreset, viaAlt);

    for (int16_t resetting : {int16_t{0}, int16_t{12}, int16_t{100}, int16_t{-1}, int16_t{106}}) {
        // Preset 8 changes the record first, so that the next call has something to undo; each
        // number in the list must restore all the defaults.
        s->SetParamsFromPreset(8);
        s->SetParamsFromPreset(resetting);
        EXPECT_EQ(s->Settings(), Reset()) << resetting;
    }
    s->SetParamsFromPreset(8);
    s->SetParamsFromAltPreset();  // number 100
    EXPECT_EQ(s->Settings(), Reset());
}

// One option string with the edits it should cause. Because whole records are compared, a field
// that expect leaves alone is also checked to be unchanged.
struct OptionCase {
    const char* text;
    std::function<void(LameSettings&)> expect;  // applied to the reset record
};

TEST(LameOptionString, EditsTheResetRecordAsTheOptionsSay) {
    // Nonzero filter values are in kHz and gain 500 after scaling: 0.3 gives 0.3 * 1000 + 500 =
    // 800, and 16 gives 16500, but 0 stays 0. The resample value is only scaled, so 22.05 gives
    // 22050.
    const OptionCase cases[] = {
        {" ", [](LameSettings&) {}},
        {"-b 256", [](LameSettings& s) { s.Bitrate = 256; }},
        {"-b  256", [](LameSettings& s) { s.Bitrate = 0; }},  // the empty word is the value
        {"-B 320 -b 32", [](LameSettings& s) { s.VbrBitrate = 320, s.Bitrate = 32; }},
        {"-m j", [](LameSettings& s) { s.Channels = 2, s.TypeStereo = 2; }},
        {"-m m", [](LameSettings& s) { s.Channels = 1; }},
        {"-m d", [](LameSettings& s) { s.TypeStereo = 4; }},
        {"-m x -b 8", [](LameSettings& s) { s.Bitrate = 8; }},
        {"-m -b 64", [](LameSettings&) {}},  // "-b" is taken as -m's value, 64 skipped
        {"--abr 160", [](LameSettings& s) { s.VbrCodingMethod = 4, s.AbrBitrate = 160; }},
        {"--resample 22.05", [](LameSettings& s) { s.Frequency = 22050; }},
        {"--resample 44.1", [](LameSettings& s) { s.Frequency = 44100; }},
        {"--resample 8", [](LameSettings& s) { s.Frequency = 8000; }},
        {"--lowpass 16", [](LameSettings& s) { s.LowPassFrequency = 16500; }},
        {"--lowpass-width 0.3", [](LameSettings& s) { s.LowPassWidth = 800; }},
        {"--highpass 0.1 --highpass-width 1", [](LameSettings& s) { s.HighPassFrequency = 600, s.HighPassWidth = 1500; }},
        {"--lowpass 0 -b 64", [](LameSettings& s) { s.LowPassFrequency = 0, s.Bitrate = 64; }},
        {"--lowpass abc", [](LameSettings& s) { s.LowPassFrequency = 0; }},
        {"-k", [](LameSettings& s) { s.LowPassFrequency = -1, s.HighPassFrequency = -1; }},
        {"--preset hifi -q 0",
         [](LameSettings& s) {
             // Options apply from left to right, so EncoderQuality 0 is the value of the -q that
             // follows the preset.
             s.Frequency = 44100, s.Channels = 2, s.TypeStereo = 2, s.Bitrate = 112, s.VbrBitrate = 320;
             s.VbrCodingMethod = 0, s.VbrQuality = 3, s.EncoderQuality = 0, s.LowPassFrequency = 20240;
             s.LowPassWidth = 2200, s.HighPassFrequency = -1, s.HighPassWidth = 0;
         }},
        {"--preset 128", [](LameSettings& s) { s.VbrCodingMethod = 0; }},
        {"--alt-preset extreme",
         [](LameSettings& s) {
             s.Bitrate = 128, s.VbrBitrate = 320, s.TypeStereo = 2, s.VbrCodingMethod = 1, s.VbrQuality = 1;
             s.EncoderQuality = 2, s.LowPassFrequency = 19500, s.PresetKind = 3;
         }},
        // The two names holding a space are joined back together.
        {"--alt-preset fast standard -b 96",
         [](LameSettings& s) {
             // Bitrate 96 comes from the trailing -b, which is found only if the preset name used
             // up exactly two words.
             s.Bitrate = 96, s.VbrBitrate = 320, s.TypeStereo = 2, s.VbrCodingMethod = 2, s.VbrQuality = 1;
             s.EncoderQuality = 2, s.LowPassFrequency = 19000, s.PresetKind = 2;
         }},
        {"--r3mix",
         [](LameSettings& s) {
             s.Bitrate = 96, s.VbrBitrate = 320, s.TypeStereo = 2, s.VbrCodingMethod = 3, s.VbrQuality = 1;
             s.EncoderQuality = 2, s.LowPassFrequency = 19500, s.PresetKind = 1;
         }},
        {"-V 4", [](LameSettings&) {}},
        {"-f", [](LameSettings& s) { s.VbrQuality = 9, s.EncoderQuality = 1; }},
        {"-h -v 2", [](LameSettings& s) { s.VbrQuality = 2, s.EncoderQuality = 3; }},
        {"-t -p -F -e 2 -d --nores -noshort --strictly-enforce-ISO",
         [](LameSettings& s) {
             // Of these options only -e takes the next word as its value. If another one did, the
             // switch after it would be swallowed and its field would stay at the default.
             s.WritingVBRHeader = 0, s.ErrorProtection = 1, s.StrictlyEnforceMinBitrate = 1, s.Emphasis = 2;
             s.BlockTypeControl = 1, s.NoBitReservoir = 1, s.NoShortBlocks = 1, s.StrictISOCompliance = 1;
         }},
        {"--ath", [](LameSettings& s) { s.ATHControlMode = 1; }},
        {"--athshort", [](LameSettings& s) { s.ATHControlMode = 3; }},
        {"-vbr --vbr-mtrh", [](LameSettings& s) { s.VbrCodingMethod = 3; }},
        {"--comp 5 -s -a -x -c -o -cwlimit -freeformat --athlower", [](LameSettings&) {}},
        {"-b 70000", [](LameSettings& s) { s.Bitrate = static_cast<int16_t>(70000 - 65536); }},  // low 16 bits
        {"-q  -3x", [](LameSettings& s) { s.EncoderQuality = 0; }},
        {"-q \t-3x", [](LameSettings& s) { s.EncoderQuality = -3; }},  // leading white space, sign
        // A value option standing last reads an empty value; no word past the end is touched.
        {"-b", [](LameSettings& s) { s.Bitrate = 0; }},
        {"--highpass", [](LameSettings& s) { s.HighPassFrequency = 0; }},
        {"--resample", [](LameSettings& s) { s.Frequency = 0; }},
        // Numbers that do not fit saturate instead of wrapping through undefined conversions.
        {"--resample 1e300", [](LameSettings& s) { s.Frequency = INT32_MAX; }},
        {"--resample nan", [](LameSettings& s) { s.Frequency = 0; }},
        {"--lowpass-width 1e300", [](LameSettings& s) { s.LowPassWidth = -1; }},  // low 32 bits of INT64_MAX
    };
    for (const OptionCase& c : cases) {
        auto s = CZanthe2LameEnc::Create();
        s->Bitrate(1);  // lost: the string starts from the reset
        s->SetParamsFromCommandLine(std::string_view(c.text));
        // Starts from the reset record and not from a new object, so VbrBitrate is expected to be
        // 128 even for the string of a single space.
        LameSettings expected = Reset();
        c.expect(expected);
        EXPECT_EQ(s->Settings(), expected) << "'" << c.text << "'";
    }
}

// An empty string returns without the reset that a single space causes: both the 64 set here and
// the creation value 192 survive, where a reset would leave VbrBitrate at 128.
TEST(LameOptionString, EmptyStringChangesNothing) {
    auto s = CZanthe2LameEnc::Create();
    s->Bitrate(64);
    s->SetParamsFromCommandLine(std::string_view());
    s->SetParamsFromCommandLine(std::u16string_view());
    EXPECT_EQ(s->Bitrate(), 64);
    EXPECT_EQ(s->VbrBitrate(), 192);
}

TEST(LameOptionString, SplitsAtEverySpaceOnly) {
    EXPECT_EQ(CLameOptionParser::SplitWords(" ").size(), 2u);
    // Three spaces give four words. The tab stays inside the first word, and the double space
    // yields an empty one, which is why "-b  256" reads an empty value. The size is asserted
    // before the words are indexed.
    const auto words = CLameOptionParser::SplitWords("-b\t1  x ");
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "-b\t1");
    EXPECT_EQ(words[1], "");
    EXPECT_EQ(words[2], "x");
    EXPECT_EQ(words[3], "");
}

TEST(LameOptionString, WideTextAndLongStrings) {
    auto s = CZanthe2LameEnc::Create();
    s->SetParamsFromCommandLine(std::u16string_view(u"-b 192 -m m --resample 16"));
    EXPECT_EQ(s->Bitrate(), 192);
    EXPECT_EQ(s->Channels(), 1);
    EXPECT_EQ(s->Frequency(), 16000);

    // Far more than 127 words: every word is read, none past the end.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "-h ";
    // The 400 repeats and this option hold 401 spaces, hence 402 words. The bit rate stands last,
    // so it is set only if parsing reaches the end.
    text += "-b 40";
    s->SetParamsFromCommandLine(std::string_view(text));
    EXPECT_EQ(s->Bitrate(), 40);
    EXPECT_EQ(s->EncoderQuality(), 3);
}

// Regression: numbers were read with the decimal point of the process locale,
// so a host under a locale with a decimal comma got 22000 from '22.05'.
TEST(LameOptionString, DecimalPointDoesNotDependOnTheProcessLocale) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qel_locale_test";
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -c -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // With -c, localedef writes the locale despite warnings and may still exit with a nonzero
    // status, so the test is skipped only if the output is absent as well.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
        GTEST_SKIP() << "no way to build a locale with a decimal comma here";
    // glibc searches LOCPATH for locales, so it has to be set before the setlocale call that loads
    // the new one.
    setenv("LOCPATH", dir.c_str(), 1);
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::strtod("22.05", nullptr), 22.0);  // the locale really reads a comma

    auto s = CZanthe2LameEnc::Create();
    s->SetParamsFromCommandLine(std::string_view("--resample 22.05 --lowpass 15.5"));
    // The locale and the environment belong to the whole process, so both are restored before the
    // results are checked and before other tests run.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
    EXPECT_EQ(s->Frequency(), 22050);
    // 15.5 * 1000 + 500 = 16000; stopping at the point would have read 15 and given 15500.
    EXPECT_EQ(s->LowPassFrequency(), 16000);
}

}  // namespace
}  // namespace qel
