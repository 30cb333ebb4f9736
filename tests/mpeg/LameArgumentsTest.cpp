// lame's own command-line words on a settings record: what each gives, and
// what is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mpeg/LameArguments.h"

namespace qel {
namespace {

// The stream the caller starts from: a 22050 Hz stereo input.
LameSettings Stream() {
    LameSettings s = LameSettings::Defaults();
    s.Frequency = 22050;
    s.Channels = 2;
    s.Emphasis = 3;  // not the stream's: to be reset to lame's default
    return s;
}

// lame's starting point on that stream.
LameSettings LameDefaults() {
    LameSettings s = LameSettings::Defaults();
    s.Frequency = 22050;
    s.TypeStereo = 2;
    s.EncoderQuality = 3;
    s.VbrQuality = 4;
    s.VbrBitrate = 0;
    return s;
}

struct Case {
    const char* text;
    std::function<void(LameSettings&)> change;  // from LameDefaults()
};

TEST(LameArguments, EachOptionSetsWhatLameMeansByIt) {
    const Case cases[] = {
        {"", [](LameSettings&) {}},
        {"  \t ", [](LameSettings&) {}},
        {"-V 2", [](LameSettings& s) { s.VbrCodingMethod = 0, s.VbrQuality = 2, s.Bitrate = 0; }},
        {"-V2", [](LameSettings& s) { s.VbrCodingMethod = 0, s.VbrQuality = 2, s.Bitrate = 0; }},
        // The rate limits of a variable rate: -b the lowest, -B the highest.
        {"-V 0 -b 96 -B 256",
         [](LameSettings& s) { s.VbrCodingMethod = 0, s.VbrQuality = 0, s.Bitrate = 96, s.VbrBitrate = 256; }},
        {"--vbr-old -V 3", [](LameSettings& s) { s.VbrCodingMethod = 1, s.VbrQuality = 3, s.Bitrate = 0; }},
        {"-v", [](LameSettings& s) { s.VbrCodingMethod = 0, s.Bitrate = 0; }},
        {"--abr 160", [](LameSettings& s) { s.VbrCodingMethod = 4, s.AbrBitrate = 160, s.Bitrate = 0; }},
        {"-V 2 --cbr -b 64", [](LameSettings& s) { s.VbrQuality = 2, s.Bitrate = 64; }},
        {"-b 192 -q 0 -m s", [](LameSettings& s) { s.Bitrate = 192, s.EncoderQuality = 0, s.TypeStereo = 1; }},
        {"-mj -h", [](LameSettings& s) { s.EncoderQuality = 2; }},
        {"-f -m d", [](LameSettings& s) { s.EncoderQuality = 7, s.TypeStereo = 4; }},
        {"-m m", [](LameSettings& s) { s.Channels = 1; }},
        {"-a", [](LameSettings& s) { s.Channels = 1; }},
        {"--preset standard", [](LameSettings& s) { s.VbrCodingMethod = 0, s.VbrQuality = 2, s.Bitrate = 0; }},
        {"--preset fast extreme", [](LameSettings& s) { s.VbrCodingMethod = 0, s.VbrQuality = 0, s.Bitrate = 0; }},
        {"--preset insane", [](LameSettings& s) { s.Bitrate = 320; }},
        {"--preset cbr 112", [](LameSettings& s) { s.Bitrate = 112; }},
        {"--preset 96", [](LameSettings& s) { s.VbrCodingMethod = 4, s.AbrBitrate = 96, s.Bitrate = 0; }},
        {"--resample 44.1", [](LameSettings& s) { s.Frequency = 44100; }},
        {"--resample 16000", [](LameSettings& s) { s.Frequency = 16000; }},
        // kHz below 50, Hz from there on, as lame reads its filters.
        {"--lowpass 16.5 --highpass 120",
         [](LameSettings& s) { s.LowPassFrequency = 16500, s.HighPassFrequency = 120; }},
        {"--lowpass-width 0.3", [](LameSettings& s) { s.LowPassWidth = 300; }},
        {"-e 5", [](LameSettings& s) { s.Emphasis = 1; }},
        {"-pt -F -d",
         [](LameSettings& s) {
             s.ErrorProtection = 1, s.WritingVBRHeader = 0, s.StrictlyEnforceMinBitrate = 1, s.BlockTypeControl = 1;
         }},
        {"--nores --noshort --strictly-enforce-ISO --noath",
         [](LameSettings& s) { s.NoBitReservoir = 1, s.NoShortBlocks = 1, s.StrictISOCompliance = 1, s.ATHControlMode = 2; }},
        {"-S --silent --nohist", [](LameSettings&) {}},
    };
    for (const Case& c : cases) {
        LameSettings s = Stream();
        std::string refusal;
        EXPECT_TRUE(CLameArguments::Apply(s, c.text, refusal)) << c.text << ": " << refusal;
        LameSettings want = LameDefaults();
        c.change(want);
        EXPECT_EQ(s, want) << c.text;
    }
}

TEST(LameArguments, RefusesWhatItDoesNotTakeAndLeavesTheRecord) {
    const struct {
        const char* text;
        const char* named;  // what the refusal must say
    } cases[] = {
        {"--bogus", "'--bogus' is not taken"},
        {"-V 2 --tt Title", "'--tt' is not taken"},
        {"-hk", "'-k' (in '-hk')"},
        {"-V 2.5", "-V takes a whole number 0 to 9"},
        {"-V 10", "not '10'"},
        {"-V", "-V needs a value"},
        {"-b 100", "-b takes a bit rate"},
        {"-q x", "-q takes a whole number 0 to 9"},
        {"-m x", "-m takes m (mono)"},
        {"--abr 400", "--abr takes an average bit rate of 8 to 320"},
        {"--preset loud", "--preset takes medium, standard"},
        {"--preset cbr", "--preset cbr needs a value"},
        {"--resample 20", "--resample takes 8, 11.025"},
        {"--lowpass 0", "--lowpass takes a frequency above 0"},
        {"--lowpass 1,5", "not '1,5'"},
        {"in.wav", "'in.wav' is not an option"},
    };
    for (const auto& c : cases) {
        LameSettings s = Stream();
        std::string refusal;
        EXPECT_FALSE(CLameArguments::Apply(s, c.text, refusal)) << c.text;
        EXPECT_NE(refusal.find(c.named), std::string::npos) << c.text << ": " << refusal;
        EXPECT_EQ(s, Stream()) << c.text;
    }
}

}  // namespace
}  // namespace qel
