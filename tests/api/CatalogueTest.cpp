// The catalogue against the engine it describes: what it says a format
// takes is what InitEncoder takes, the probes answer what InitEncoder does,
// and a refused set-up says which value was refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mpeg/Mp3TestSupport.h"
#include "qelzanthe2/Catalogue.h"
#include "qelzanthe2/Host.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

// The real MP3 encoder library for the test's duration, whatever lies beside
// the test program.
class RealMp3Library {
public:
    // The path goes through a free function and not through an engine, so the object has to be
    // alive before the first MP3 set-up. The tests below that set up MP3 therefore declare it as
    // their first local.
    RealMp3Library() { SetMp3EncoderLibraryPath(test::kRealLameDir + "/libqel_lame_enc.so"); }
    ~RealMp3Library() { SetMp3EncoderLibraryPath(""); }
};

// The answer is read from EncoderReady after InitEncoder. Each call builds its own engine, so a
// format selected or refused in one step of a sweep cannot colour the next.
bool EncoderTakes(const std::function<void(CZanthe2&)>& select, int32_t type) {
    CZanthe2 e;
    // A host array unlike the coded format: the answer must not hang on it.
    e.SetFormatArray(44100, 2);
    select(e);
    e.InitEncoder(type);
    return e.EncoderReady();
}

TEST(Probes, AnswerWhatInitEncoderDoesOnEverySweptSetUp) {
    RealMp3Library lib;
    const CZanthe2 probe;
    // The MPEG sweep is 12 rates by 3 channel counts by 13 bit rates, 468 set-ups. It includes 0
    // Hz, 0 kbit/s and three channels, so the probe is also asked about values no caller should
    // pass.
    const int32_t rates[] = {0, 6000, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    const int32_t bitrates[] = {0, 8, 24, 32, 48, 64, 96, 128, 160, 192, 256, 320, 384};
    int mpegRuns = 0, mpegTrue = 0, mpegWrong = 0;
    for (int32_t f : rates)
        for (int32_t c : {1, 2, 3})
            for (int32_t r : bitrates) {
                // The argument orders differ: the probe takes rate, channels, bit rate, while
                // SetFormatMP3 takes rate, bit rate, channels. Swapping two of them still
                // compiles, since all are integers.
                const bool said = probe.IsFormatMpegAvailable(f, c, r);
                const bool done = EncoderTakes([&](CZanthe2& e) { e.SetFormatMP3(f, r, c); }, MP3);
                ++mpegRuns;
                mpegTrue += done;
                // ADD_FAILURE records the disagreement and lets the loops go on, so one run lists
                // every set-up that differs instead of stopping at the first.
                if (said != done) {
                    ++mpegWrong;
                    ADD_FAILURE() << "MPEG " << f << " Hz, " << c << " ch, " << r << " kbit/s: probe " << said;
                }
            }
    int oggRuns = 0, oggTrue = 0, oggWrong = 0;
    const int32_t oggRates[] = {6000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    const int32_t oggBitrates[] = {0, 8, 24, 32, 48, 64, 128, 192, 256, 320, 500};
    for (int32_t f : oggRates)
        for (int32_t c : {1, 2})
            for (int32_t n : oggBitrates)
                for (const auto& [lo, hi] : {std::pair{0, 0}, std::pair{n / 2, 0}, std::pair{0, 2 * n}}) {
                    // Each nominal rate is tried without limits, with a lower limit of half and
                    // with an upper limit of double: 64 gives 64/0/0, 64/32/0 and 64/0/128. At
                    // nominal 0 the three are the same set-up. That makes 9 x 2 x 11 x 3 = 594
                    // runs.
                    const bool said = probe.IsFormatOggVorbisAvailable(f, c, n, lo, hi);
                    // The lambda captures the structured bindings lo and hi, which needs C++20.
                    const bool done =
                        EncoderTakes([&](CZanthe2& e) { e.SetFormatOggVorbis(f, c, n, lo, hi); }, OGG);
                    ++oggRuns;
                    oggTrue += done;
                    if (said != done) {
                        ++oggWrong;
                        ADD_FAILURE() << "Ogg " << f << " Hz, " << c << " ch, " << n << "/" << lo << "/" << hi
                                      << " kbit/s: probe " << said;
                    }
                }
    std::printf("probes: MPEG %d set-ups (%d taken), %d disagreements; Ogg %d set-ups (%d taken), %d disagreements\n",
                mpegRuns, mpegTrue, mpegWrong, oggRuns, oggTrue, oggWrong);
    // Both answers occur, so the sweep tells something.
    EXPECT_GT(mpegTrue, 0);
    // Strictly less: if every set-up were taken, a probe that always said yes would pass the sweep
    // unnoticed.
    EXPECT_LT(mpegTrue, mpegRuns);
    EXPECT_GT(oggTrue, 0);
    EXPECT_LT(oggTrue, oggRuns);
}

TEST(Catalogue, NamesAndSpellingsFindTheirFormat) {
    const struct {
        const char* typed;
        const char* format;
    } rows[] = {{"mulaw", "ulaw"}, {"U-LAW", "ulaw"}, {"g711u", "ulaw"}, {"a-law", "alaw"}, {"msadpcm", "adpcm"},
                {"G726", "g726"},  {"vorbis", "ogg"}, {"wave", "wav"},   {"truespeech", "dsp"}};
    for (const auto& r : rows) {
        const FormatDescriptor* f = FindFormat(r.typed);
        // ASSERT rather than EXPECT, because the next line dereferences f.
        ASSERT_NE(f, nullptr) << r.typed;
        EXPECT_STREQ(f->name, r.format);
    }
    EXPECT_EQ(FindFormat("nosuch"), nullptr);
    EXPECT_STREQ(FindWaveFormat(0x0007)->name, "ulaw");
    EXPECT_EQ(FindWaveFormat(0x1234), nullptr);
    // One descriptor per name and alias.
    std::vector<std::string> seen;
    for (const FormatDescriptor& f : FormatCatalogue()) {
        // Stored as std::string so that the sort and the search below compare text; on bare const
        // char* they would compare addresses.
        seen.push_back(f.name);
        for (const char* a : f.aliases) seen.push_back(a);
    }
    // adjacent_find sees only neighbours, so equal spellings must first be sorted together. The
    // comparison is exact: two spellings that differ only in case would not count as a duplicate.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// Every rate a format lists, with its defaults, and every bit rate it lists
// at that rate, sets up; just outside the list does not.
TEST(Catalogue, WhatEachFormatListsIsWhatItsSetUpTakes) {
    RealMp3Library lib;
    for (const FormatDescriptor& f : FormatCatalogue()) {
        if (!f.Encodes()) continue;
        // A format with an empty rate list is tried at two sample rates, 8000 and 44100 Hz.
        const std::vector<int32_t> rates = f.rates.empty() ? std::vector<int32_t>{8000, 44100} : f.rates;
        for (int32_t rate : rates)
            for (int32_t channels : {1, 2}) {
                // Taken afresh for each rate and channel count, because ChooseCodedFormat writes
                // its choice into v.
                FormatValues v = DefaultValues(f);
                std::string why;
                ASSERT_TRUE(ChooseCodedFormat(f, v, rate, channels, true, why)) << f.name << ": " << why;
                CZanthe2 e;
                e.SetFormatArray(rate, channels);
                EXPECT_TRUE(SetUpFormat(e, f, v, true, why)) << f.name << " at " << rate << ": " << why;
                if (f.bitrates == nullptr) continue;
                // The bit rates are asked for at the coded rate and channel count, which
                // ChooseCodedFormat may have set apart from the input's.
                const CodedPcm coded = f.coded(v);
                const std::vector<int32_t> listed = f.bitrates(coded.rate, coded.channels);
                // front() and back() below need at least one entry.
                ASSERT_FALSE(listed.empty()) << f.name;
                // The MPEG lists are every rate taken; Ogg's the two ends of its window.
                std::vector<std::pair<int32_t, bool>> tries;
                for (int32_t b : listed) tries.push_back({b, true});
                // This relies on the list being in ascending order. A list running from 32 to 320
                // would add 31 and 321, both expected to be refused.
                tries.push_back({listed.front() - 1, false});
                tries.push_back({listed.back() + 1, false});
                for (const auto& [b, taken] : tries) {
                    // A copy, so each try changes only the bit rate and keeps the rate and
                    // channels already chosen in v.
                    FormatValues w = v;
                    // Given, as a caller gives it (Ogg then codes by the bit rates).
                    w.Set("bitrate", std::to_string(b));
                    w.MarkGiven("bitrate");
                    CZanthe2 g;
                    g.SetFormatArray(rate, channels);
                    EXPECT_EQ(SetUpFormat(g, f, w, true, why), taken)
                        << f.name << " at " << coded.rate << " Hz " << coded.channels << " ch, " << b << " kbit/s";
                    // why is shared by all the calls, so it is read right after the refusal that
                    // wrote it.
                    if (!taken) EXPECT_NE(why.find(std::to_string(b)), std::string::npos) << why;
                }
            }
    }
}

TEST(Refusals, NameTheRefusedValueAndWhatIsAccepted) {
    RealMp3Library lib;
    // Every fragment in said must occur in the refusal, in any order. The type is what InitEncoder
    // gets, so ADPCM, PCM and the ACM tag all go in as WAV. The "g721 unselected" row selects
    // nothing on purpose. In the "mp3 bitrate" row 192 is a valid Layer III rate at 44100 Hz but
    // not at 22050, where the top is 160.
    const struct {
        const char* what;
        std::function<void(CZanthe2&)> select;
        int32_t type;
        int32_t arrayRate, arrayChannels;
        std::vector<std::string> said;
    } rows[] = {
        {"array rate", [](CZanthe2& e) { e.SetFormatG726(); }, G726, 500, 1, {"500 Hz", "1000 to 768000"}},
        {"array channels", [](CZanthe2& e) { e.SetFormatG726(); }, G726, 8000, 3, {"3", "1 or 2"}},
        {"g726 width", [](CZanthe2& e) { e.SetFormatG726(8000, 7); }, G726, 8000, 1, {"not 7", "2, 3, 4 or 5"}},
        {"g723 width", [](CZanthe2& e) { e.SetFormatG723(8000, 4); }, G723, 8000, 1, {"3 or 5", "not 4"}},
        {"g721 unselected", [](CZanthe2&) {}, G721, 8000, 1, {"SetFormatG721"}},
        {"vox variant", [](CZanthe2& e) { e.SetFormatVOX(8000, 9); }, VOX, 8000, 1, {"variant 9", "2 (sox)"}},
        {"mp2 rate", [](CZanthe2& e) { e.SetFormatMP2(12000, 64, 1); }, MP2, 8000, 1, {"not 12000", "16000"}},
        {"mp2 bitrate", [](CZanthe2& e) { e.SetFormatMP2(44100, 100, 2); }, MP2, 44100, 2, {"not 100", "384"}},
        {"mp3 rate", [](CZanthe2& e) { e.SetFormatMP3(44000, 128, 2); }, MP3, 44100, 2, {"not 44000", "48000"}},
        {"mp3 bitrate", [](CZanthe2& e) { e.SetFormatMP3(22050, 192, 1); }, MP3, 44100, 2, {"not 192", "160"}},
        {"ogg bitrate", [](CZanthe2& e) { e.SetFormatOggVorbis(44100, 2, 900); }, OGG, 44100, 2,
         {"not 900", "kbit/s", "libvorbis"}},
        {"adpcm rate", [](CZanthe2& e) { e.SetFormatADPCM(12345, 1); }, WAV, 8000, 1, {"not 12345", "22050"}},
        {"pcm bits", [](CZanthe2& e) { e.SetFormatPCM(8000, 1, 12); }, WAV, 8000, 1, {"not 12", "24"}},
        {"unknown tag",
         [](CZanthe2& e) {
             // The braces zero the fields not set below.
             ACMFormat f{};
             f.wFormatTag = 0x1234;
             f.nChannels = 1;
             f.nSamplesPerSec = 8000;
             e.SetFormatACM(f);
         },
         WAV, 8000, 1, {"0x1234", "u-law (0x0007)"}},
    };
    for (const auto& r : rows) {
        CZanthe2 e;
        e.SetFormatArray(r.arrayRate, r.arrayChannels);
        r.select(e);
        e.InitEncoder(r.type);
        ASSERT_FALSE(e.EncoderReady()) << r.what;
        for (const std::string& s : r.said)
            EXPECT_NE(e.EncoderSetupRefusal().find(s), std::string::npos) << r.what << ": " << e.EncoderSetupRefusal();
    }
    // The decoder too; and a ready set-up has no refusal left from before.
    CZanthe2 e;
    e.SetFormatArray(8000, 1);
    e.SetFormatG726(8000, 1);
    e.InitDecoder(G726);
    EXPECT_NE(e.DecoderSetupRefusal().find("not 1"), std::string::npos) << e.DecoderSetupRefusal();
    // The same engine is used again on purpose: only then does the empty refusal below show that
    // the earlier one was cleared.
    e.SetFormatG726(8000, 2);
    e.InitDecoder(G726);
    EXPECT_TRUE(e.DecoderReady());
    EXPECT_EQ(e.DecoderSetupRefusal(), "");
}

TEST(Catalogue, OptionsAreCheckedAndTheCodedFormatFollowsTheInput) {
    const FormatDescriptor& mp3 = *FindFormat("mp3");
    FormatValues v = DefaultValues(mp3);
    std::string why;
    EXPECT_FALSE(SetOption(mp3, v, "bogus", "1", why));
    EXPECT_NE(why.find("options: rate, bitrate"), std::string::npos) << why;
    EXPECT_FALSE(SetOption(mp3, v, "vbr-quality", "12", why));
    EXPECT_EQ(why, "--vbr-quality for mp3 takes -1 to 9, not '12'");
    // 22050 Hz mono in: mp3 at 22050 Hz mono, its default bit rate moved
    // into what MPEG-2 codes.
    ASSERT_TRUE(ChooseCodedFormat(mp3, v, 22050, 1, true, why)) << why;
    EXPECT_EQ(v.Int("rate"), 22050);
    EXPECT_EQ(v.Int("channels"), 1);
    EXPECT_EQ(v.Int("bitrate"), 128);
    FormatValues w = DefaultValues(mp3);
    ASSERT_TRUE(ChooseCodedFormat(mp3, w, 8000, 1, true, why)) << why;
    EXPECT_EQ(w.Int("bitrate"), 128);
    // A telephone format stays at 8000 Hz; MS ADPCM takes the nearest rate it codes.
    const FormatDescriptor& g726 = *FindFormat("g726");
    FormatValues g = DefaultValues(g726);
    ASSERT_TRUE(ChooseCodedFormat(g726, g, 44100, 2, true, why));
    EXPECT_EQ(g726.coded(g).rate, 8000);
    const FormatDescriptor& adpcm = *FindFormat("adpcm");
    FormatValues a = DefaultValues(adpcm);
    ASSERT_TRUE(ChooseCodedFormat(adpcm, a, 48000, 1, true, why));
    // 48000 is 3900 away from 44100 and 25950 away from 22050, the next rate down.
    EXPECT_EQ(adpcm.coded(a).rate, 44100);
    EXPECT_EQ(adpcm.coded(a).channels, 1);
    FormatValues given = DefaultValues(adpcm);
    // A rate set through SetOption is not moved to a neighbour as the default was above: 16000 is
    // refused with the accepted rates named.
    ASSERT_TRUE(SetOption(adpcm, given, "rate", "16000", why));
    EXPECT_FALSE(ChooseCodedFormat(adpcm, given, 48000, 1, true, why));
    EXPECT_EQ(why, "adpcm takes 8000, 11025, 22050 or 44100 Hz, not 16000 (--rate)");
}

}  // namespace
}  // namespace qel
