// The MP3 adapter against stand-in libraries: where it finds the library,
// and the configuration record as the library receives it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <vector>

#include "qelzanthe2/ClassIds.h"
#include "qelzanthe2/Host.h"
#include "qelzanthe2/Zanthe2.h"
#include "mpeg/Mp3Encoder.h"
#include "Mp3TestSupport.h"

namespace qel {
namespace {

using test::CScopedRegistry;
using test::FakeLibrary;
using test::IsMapped;
using test::kFakeLameDir;

// ---------------------------------------------------------------------------
// Look-up order

class Mp3LookupTest : public ::testing::Test {
protected:
    // The name mapping is set through a free function and so outlives the fixture. It is cleared
    // after each test, or the made-up name set by one test would send the next one looking for the
    // wrong file.
    void TearDown() override { SetPlatformLibraryName("lame_enc.dll", {}); }
    CScopedRegistry m_registry;
};

TEST_F(Mp3LookupTest, RegisteredCompanionDirectoryWinsOverEngineKeyAndUsualSearch) {
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, kFakeLameDir + "/companion"));
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine", "libqelzanthe2.so"));
    CMp3Encoder encoder;
    EXPECT_TRUE(encoder.IsLoaded());
    EXPECT_STREQ(encoder.LibraryDirectory(), (kFakeLameDir + "/companion/").c_str());
    EXPECT_TRUE(IsMapped(FakeLibrary("companion")));
    EXPECT_EQ(Mp3EncoderLibraryStatus(), "loaded " + FakeLibrary("companion"));
}

TEST_F(Mp3LookupTest, EngineKeyIsTriedWhenTheCompanionDirectoryHoldsNoLibrary) {
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, m_registry.Dir()));
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine", "libqelzanthe2.so"));
    CMp3Encoder encoder;
    EXPECT_TRUE(encoder.IsLoaded());
    EXPECT_TRUE(IsMapped(FakeLibrary("engine")));
    EXPECT_EQ(Mp3EncoderLibraryStatus(), "loaded " + FakeLibrary("engine"));
}

// Without a companion key the first step already loads the plain name, so a
// registered engine directory is not reached; an unreadable value (longer
// than the 1024 bytes read) counts as no key.
TEST_F(Mp3LookupTest, WithoutUsableKeysThePlainNameIsFoundThroughTheUsualSearch) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        RegistryDeleteKey(kClassesRoot, "CLSID");
        if (variant == 1) {
            ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine"));
        }
        if (variant == 2) {
            ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, kFakeLameDir + "/companion",
                                                         std::string(1100, 'x')));
        }
        CMp3Encoder encoder;
        EXPECT_TRUE(encoder.IsLoaded());
        EXPECT_STREQ(encoder.LibraryDirectory(), "");
        // The stand-in beside the program, or a library of that name that an
        // earlier test of this process left loaded (libraries are kept).
        EXPECT_EQ(Mp3EncoderLibraryStatus(), "loaded libqel_lame_enc.so through the usual search");
    }
}

// A FIFO where the store or the registered library should be used to block
// the encoder's set-up for ever; now it is skipped like a missing file and the
// engine key is tried next. Each case runs in a child process that is killed
// after five seconds.
TEST_F(Mp3LookupTest, AFifoAsStoreOrLibraryDoesNotBlockSetUp) {
    for (const bool fifoStore : {false, true}) {
        SCOPED_TRACE(fifoStore ? "store" : "library");
        const std::string dir = m_registry.Dir() + (fifoStore ? "/s" : "/l");
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::mkfifo((dir + "/libqel_lame_enc.so").c_str(), 0600), 0);
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, dir));
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine", "libqelzanthe2.so"));
        if (fifoStore) SetRegistryStorePath(dir + "/libqel_lame_enc.so");
        const pid_t pid = ::fork();
        if (pid == 0) {
            CMp3Encoder encoder;
            // Without a store the usual search runs; it may find a library
            // of the name that an earlier test of this process left loaded.
            const bool found = fifoStore
                                   ? Mp3EncoderLibraryStatus() == "loaded libqel_lame_enc.so through the usual search"
                                   : IsMapped(FakeLibrary("engine"));
            ::_exit(encoder.IsLoaded() && found ? 0 : 1);
        }
        int status = -1;
        for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "set-up blocked";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        SetRegistryStorePath(m_registry.Dir() + "/registry");
    }
}

// A library that loads but lacks beVersion ends the search unusable: the
// plain name is not tried after it, and the engine's encoder is not ready.
TEST_F(Mp3LookupTest, LibraryWithoutVersionEntryLeavesTheEncoderUnavailable) {
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, kFakeLameDir + "/noversion"));
    {
        CMp3Encoder encoder;
        EXPECT_FALSE(encoder.IsLoaded());
        EXPECT_TRUE(IsMapped(FakeLibrary("noversion")));
        EXPECT_NE(Mp3EncoderLibraryStatus().find("lacks one of"), std::string::npos);
        LameSettings s = LameSettings::Defaults();
        EXPECT_EQ(encoder.Open(s), 0);
        uint8_t out[16];
        uint32_t bytes = 7;
        int16_t pcm[4] = {};
        EXPECT_EQ(encoder.Encode(4, pcm, out, bytes), 0);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(encoder.Close(out, bytes), 0);
    }
    CZanthe2 engine;
    engine.SetFormatArray(44100, 2);
    engine.SetFormatMP3(44100, 128, 2);
    EXPECT_EQ(engine.InitEncoder(MP3), 4608);
    EXPECT_FALSE(engine.EncoderReady());
    std::vector<int16_t> pcm(4608, 100);
    EXPECT_TRUE(engine.EncodeArray(pcm).empty());
    EXPECT_TRUE(engine.EncodeArray({}).empty());
}

TEST_F(Mp3LookupTest, NoLibraryAnywhereLeavesTheEncoderUnavailable) {
    // Maps the Windows name to a file that exists nowhere, so even the usual search of the loader
    // fails. This must come before the encoder is constructed.
    SetPlatformLibraryName("lame_enc.dll", "libqel_no_such_library_for_tests.so");
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine"));
    {
        CMp3Encoder encoder;
        EXPECT_FALSE(encoder.IsLoaded());
        // After a failed search the directory is not empty: it names the system library directory,
        // although nothing was loaded from there.
        EXPECT_STREQ(encoder.LibraryDirectory(), (SystemLibraryDirectory() + "/").c_str());
        EXPECT_EQ(encoder.Open(LameSettings::Defaults()), 0);
        EXPECT_EQ(encoder.ChunkSamples(), 0);
    }
    CZanthe2 engine;
    engine.SetFormatArray(22050, 1);
    engine.SetFormatMP3(22050, 64, 1);
    engine.InitEncoder(MP3);
    EXPECT_FALSE(engine.EncoderReady());
    std::vector<int16_t> pcm(5000, 100);
    EXPECT_TRUE(engine.EncodeArray(pcm).empty());
    // The host can tell why: every place and the loader's reason.
    const std::string status = Mp3EncoderLibraryStatus();
    EXPECT_NE(status.find("libqel_no_such_library_for_tests.so was not found"), std::string::npos) << status;
    // The encoder class is listed too, although this test registers no companion key.
    for (const char* place : {"encoder class", "engine class", "system library directory", "install prefix"})
        EXPECT_NE(status.find(place), std::string::npos) << place << " missing from: " << status;
    EXPECT_NE(status.find(kFakeLameDir + "/engine/libqel_no_such_library_for_tests.so: no such file"),
              std::string::npos)
        << status;
}

// A library cut short in the registered directory used to kill every MP3
// encode with SIGBUS inside the dynamic linker; the good library of the
// next place was never reached. Now the cut file is refused with the reason
// and the search goes on.
TEST_F(Mp3LookupTest, ADamagedLibraryIsRefusedAndTheNextPlaceTried) {
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Zanthe2, kFakeLameDir + "/engine", "libqelzanthe2.so"));
    std::ifstream in(FakeLibrary("companion"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4000u);
    struct Case {
        size_t bytes;
        const char* why;
    };
    const Case cases[] = {{0, "too short"},       {40, "too short"},       {1000, "cut short"},
                          {whole.size() / 2, "cut short"}, {whole.size() - 1, "cut short"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string dir = m_registry.Dir() + "/cut" + std::to_string(c.bytes);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/libqel_lame_enc.so", std::ios::binary) << whole.substr(0, c.bytes);
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, dir));
        CMp3Encoder encoder;
        EXPECT_TRUE(encoder.IsLoaded());
        EXPECT_EQ(Mp3EncoderLibraryStatus(), "loaded " + FakeLibrary("engine"));
        // Refused, not mapped (a cut file would be a new mapping each time).
        EXPECT_FALSE(IsMapped(dir + "/libqel_lame_enc.so"));
    }
    // The reason, where the host can read it.
    SetMp3EncoderLibraryPath(m_registry.Dir() + "/cut1000/libqel_lame_enc.so");
    CMp3Encoder refused;
    SetMp3EncoderLibraryPath({});
    EXPECT_FALSE(refused.IsLoaded());
    EXPECT_NE(Mp3EncoderLibraryStatus().find("cut1000/libqel_lame_enc.so: cut short"), std::string::npos)
        << Mp3EncoderLibraryStatus();
}

TEST_F(Mp3LookupTest, AnExplicitPathIsTheOnlyPlaceTried) {
    // The registered directory would hold a library; the host's path wins.
    ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, kFakeLameDir + "/companion"));
    struct Reset {
        ~Reset() { SetMp3EncoderLibraryPath({}); }
    } reset;
    SetMp3EncoderLibraryPath(FakeLibrary("engine"));
    {
        CMp3Encoder encoder;
        EXPECT_TRUE(encoder.IsLoaded());
        EXPECT_TRUE(IsMapped(FakeLibrary("engine")));
        EXPECT_EQ(Mp3EncoderLibraryStatus(), "loaded " + FakeLibrary("engine"));
    }
    SetMp3EncoderLibraryPath(m_registry.Dir() + "/missing.so");
    {
        CMp3Encoder encoder;
        EXPECT_FALSE(encoder.IsLoaded());
        const std::string status = Mp3EncoderLibraryStatus();
        EXPECT_NE(status.find("the path set by the host: " + m_registry.Dir() + "/missing.so: no such file"),
                  std::string::npos)
            << status;
    }
    SetMp3EncoderLibraryPath(FakeLibrary("noversion"));
    {
        CMp3Encoder encoder;
        EXPECT_FALSE(encoder.IsLoaded());
        EXPECT_NE(Mp3EncoderLibraryStatus().find("lacks one of"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// The configuration record, read back from the stand-in that received it

class Mp3RecordTest : public ::testing::Test {
protected:
    // The constructor of CMp3Encoder looks the library up, so the key must exist before RecordFor
    // or a test creates one.
    void SetUp() override {
        ASSERT_TRUE(CScopedRegistry::RegisterClassIn(CLSID_Mp3EncoderCompanion, kFakeLameDir + "/companion"));
    }

    // Opens a stream with `s` and returns the 337 bytes the library got.
    std::vector<uint8_t> RecordFor(const LameSettings& s, int32_t* chunk = nullptr, int32_t* opened = nullptr) {
        CMp3Encoder encoder;
        EXPECT_TRUE(encoder.IsLoaded());
        const int32_t result = encoder.Open(s);
        if (opened) *opened = result;
        // Read whatever Open returned, since a refused stream also leaves a count that
        // ChunkIsTheReportedCountTimesTheChannels checks.
        if (chunk) *chunk = encoder.ChunkSamples();
        // Filled with 0xEE so that a byte the library never received cannot pass for an expected
        // zero.
        std::vector<uint8_t> record(337, 0xEE);
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so this
        // reaches the same instance that the encoder called, with the record it kept. The encoder
        // must still be alive here. The handle adds a reference, which dlclose gives back.
        void* lib = ::dlopen(FakeLibrary("companion").c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(lib, nullptr);
        // The caller then compares against the 0xEE filling and fails there too.
        if (lib == nullptr) return record;
        using LastRecordFn = int (*)(unsigned char*);
        auto last = reinterpret_cast<LastRecordFn>(::dlsym(lib, "fakeLastRecord"));
        EXPECT_TRUE(last != nullptr && last(record.data()) == 1);
        ::dlclose(lib);
        uint8_t out[16];
        uint32_t bytes = 0;
        encoder.Close(out, bytes);
        return record;
    }

    // Reads four bytes, lowest first. Each is widened to 32 bits before the shift, so a top byte
    // of 0x80 or more does not run into the sign bit of an int. For example, 6A FF FF FF gives
    // 0xFFFFFF6A, which is -150.
    static uint32_t U32(const std::vector<uint8_t>& r, size_t at) {
        return uint32_t{r[at]} | uint32_t{r[at + 1]} << 8 | uint32_t{r[at + 2]} << 16 | uint32_t{r[at + 3]} << 24;
    }
    static uint16_t U16(const std::vector<uint8_t>& r, size_t at) {
        return static_cast<uint16_t>(r[at] | r[at + 1] << 8);
    }

    CScopedRegistry m_registry;
};

// Every field set to a value of its own, so that a field at a wrong offset
// or of a wrong width shows.
TEST_F(Mp3RecordTest, EveryFieldLandsAtItsOffset) {
    LameSettings s{};
    s.Bitrate = 111;
    s.VbrBitrate = 222;
    s.Channels = 2;
    s.EncoderQuality = 3;
    s.VbrQuality = 4;
    s.Frequency = 48000;
    s.VbrCodingMethod = 2;
    s.AbrBitrate = 99;
    s.ErrorProtection = 5;
    s.WritingVBRHeader = 6;
    s.NoBitReservoir = 7;
    s.BlockTypeControl = 8;
    s.NoShortBlocks = 9;
    s.StrictISOCompliance = 10;
    s.StrictlyEnforceMinBitrate = 11;
    s.LowPassFrequency = 12000;
    s.HighPassFrequency = 130;
    s.LowPassWidth = 1400;
    s.HighPassWidth = -150;
    s.ATHControlMode = 16;
    s.Emphasis = 17;
    s.PresetKind = 18;
    s.TypeStereo = 2;
    const std::vector<uint8_t> r = RecordFor(s);
    // Some values are derived, not copied. TypeStereo 2 with two channels gives 1 at offset 20,
    // and 48000 Hz gives 1 at 36. Coding method 2 switches VBR on at 68 and keeps the highest rate
    // 222 at 28, while the average at 76 stays 0 despite AbrBitrate 99, because that is used only
    // for ABR.
    const std::pair<size_t, uint32_t> expected[] = {
        {0, 256},   {4, 1},     {8, 337},  {12, 48000}, {16, 0},   {20, 1},    {24, 111},  {28, 222},
        {32, 18},   {36, 1},    {40, 0},   {44, 17},    {48, 0},   {52, 5},    {56, 0},    {60, 0},
        {64, 6},    {68, 1},    {72, 4},   {76, 0},     {80, 2},   {84, 7},    {88, 8},    {92, 9},
        {96, 10},   {100, 11},  {104, 12000}, {108, 130}, {112, 1400}, {116, static_cast<uint32_t>(-150)},
    };
    for (const auto& [at, value] : expected) EXPECT_EQ(U32(r, at), value) << "offset " << at;
    // These two fields are 16 bits wide and side by side; read as one 32-bit value they would give
    // 16 + 3 * 65536.
    EXPECT_EQ(U16(r, 120), 16);
    EXPECT_EQ(U16(r, 122), 3);
    // The remaining 213 bytes must arrive as zeros.
    for (size_t at = 124; at < 337; ++at) EXPECT_EQ(r[at], 0) << "offset " << at;
}

// The change is applied to the default settings, and only the offsets listed in expected are
// compared.
struct RecordCase {
    const char* name;
    std::function<void(LameSettings&)> change;
    std::vector<std::pair<size_t, uint32_t>> expected;
};

TEST_F(Mp3RecordTest, DerivedFields) {
    // Offset 20 holds a stereo code: one channel gives 3 whatever TypeStereo says; with two
    // channels, types 2, 3 and 4 give 1, 4 and 2, and an unknown type gives 0. In the ABR row the
    // average 128 goes to offset 76 and the highest rate at 28 becomes 0, not 192. The VBR header
    // flag at 64 turns to 0 at 11025, 12000 and 22050 Hz but stays at 24000. A rate of -8000
    // becomes 0xFFFFE0C0, a huge unsigned number, and so takes the same value at 36 as the high
    // rates.
    const RecordCase cases[] = {
        {"defaults", [](LameSettings&) {}, {{20, 0}, {24, 128}, {28, 128}, {32, 0}, {36, 1}, {64, 1}, {68, 0},
                                            {72, 7}, {76, 0}, {80, 0xFFFFFFFFu}, {104, 0xFFFFFFFFu}}},
        {"mono 16000", [](LameSettings& s) { s.Channels = 1; s.Frequency = 16000; }, {{20, 3}, {36, 2}}},
        {"stereo 32000 forced joint", [](LameSettings& s) { s.Frequency = 32000; s.TypeStereo = 3; },
         {{20, 4}, {36, 1}}},
        {"joint", [](LameSettings& s) { s.TypeStereo = 2; }, {{20, 1}}},
        {"dual channel", [](LameSettings& s) { s.TypeStereo = 4; }, {{20, 2}}},
        {"unknown stereo type", [](LameSettings& s) { s.TypeStereo = 9; }, {{20, 0}}},
        {"three channels", [](LameSettings& s) { s.Channels = 3; s.TypeStereo = 2; }, {{20, 0}}},
        {"mono ignores stereo type", [](LameSettings& s) { s.Channels = 1; s.TypeStereo = 3; }, {{20, 3}}},
        {"ABR", [](LameSettings& s) { s.VbrCodingMethod = 4; s.AbrBitrate = 128; s.VbrBitrate = 192; },
         {{28, 0}, {68, 1}, {76, 128}, {80, 4}}},
        {"VBR default", [](LameSettings& s) { s.VbrCodingMethod = 0; s.AbrBitrate = 160; s.VbrBitrate = 256; },
         {{28, 256}, {68, 1}, {76, 0}, {80, 0}}},
        {"VBR off", [](LameSettings& s) { s.VbrCodingMethod = -1; }, {{68, 0}, {80, 0xFFFFFFFFu}}},
        {"VBR header at 22050", [](LameSettings& s) { s.Frequency = 22050; }, {{64, 0}, {36, 2}}},
        {"VBR header at 11025", [](LameSettings& s) { s.Frequency = 11025; }, {{64, 0}}},
        {"VBR header at 12000", [](LameSettings& s) { s.Frequency = 12000; }, {{64, 0}}},
        {"VBR header at 24000", [](LameSettings& s) { s.Frequency = 24000; }, {{64, 1}, {36, 2}}},
        {"VBR header kept as given", [](LameSettings& s) { s.WritingVBRHeader = -1; }, {{64, 0xFFFFFFFFu}}},
        {"negative preset kind", [](LameSettings& s) { s.PresetKind = -3; }, {{32, 0}}},
        {"preset kind", [](LameSettings& s) { s.PresetKind = 3; }, {{32, 3}}},
        {"emphasis widened without sign", [](LameSettings& s) { s.Emphasis = -1; }, {{44, 0xFFFFu}}},
        {"bit rate widened with sign", [](LameSettings& s) { s.Bitrate = -5; }, {{24, 0xFFFFFFFBu}}},
        {"negative rate compares unsigned", [](LameSettings& s) { s.Frequency = -8000; }, {{12, 0xFFFFE0C0u}, {36, 1}}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults each time, so that one case's change does not leak into the
        // next.
        LameSettings s = LameSettings::Defaults();
        c.change(s);
        // The result of Open is not asked for, because the record is compared whether or not the
        // stream was accepted.
        const std::vector<uint8_t> r = RecordFor(s);
        for (const auto& [at, value] : c.expected) EXPECT_EQ(U32(r, at), value) << "offset " << at;
    }
}

TEST_F(Mp3RecordTest, ChunkIsTheReportedCountTimesTheChannels) {
    LameSettings s = LameSettings::Defaults();
    int32_t chunk = 0, opened = 0;
    RecordFor(s, &chunk, &opened);
    EXPECT_EQ(opened, 1);
    // The library reports 1152 for one channel; the adapter multiplies by the channel count,
    // giving 2304 values for interleaved stereo.
    EXPECT_EQ(chunk, 2 * 1152);
    s.Channels = 1;
    RecordFor(s, &chunk, &opened);
    EXPECT_EQ(chunk, 1152);
    // A refused stream still leaves the product of what was reported.
    s.Channels = 2;
    s.Frequency = 12345;
    RecordFor(s, &chunk, &opened);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(chunk, 200);
}

// After a refused Open there is no stream: Encode reports an error without
// calling the library, and Close has nothing to end.
TEST_F(Mp3RecordTest, RefusedOpenLeavesNoStream) {
    CMp3Encoder encoder;
    LameSettings s = LameSettings::Defaults();
    s.Frequency = 12345;
    EXPECT_EQ(encoder.Open(s), 0);
    int16_t pcm[8] = {};
    uint8_t out[16];
    // Starts at 5 so that the zero after the failed call must come from Encode.
    uint32_t bytes = 5;
    EXPECT_EQ(encoder.Encode(8, pcm, out, bytes), -1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(encoder.Close(out, bytes), 0);
    // The same encoder object can be opened again with valid settings after a refusal.
    s.Frequency = 44100;
    EXPECT_EQ(encoder.Open(s), 1);
    // Eight values are far fewer than the chunk of 2304, and a short block is accepted.
    EXPECT_EQ(encoder.Encode(8, pcm, out, bytes), 0);
    // Close returns 1 when it ends an open stream, against the 0 it gave above when there was
    // none.
    EXPECT_EQ(encoder.Close(out, bytes), 1);
}

}  // namespace
}  // namespace qel
