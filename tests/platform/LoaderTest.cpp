// Library names and the directories the loader reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/loader.h"

namespace qel {
namespace {

TEST(Loader, WindowsLibraryNamesMapToThisPlatformsFileNames) {
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "libqel_lame_enc.so");
    EXPECT_EQ(PlatformLibraryName("LAME_ENC.DLL"), "libqel_LAME_ENC.so");
    EXPECT_EQ(PlatformLibraryName("libm.so.6"), "libm.so.6");
    SetPlatformLibraryName("lame_enc.dll", "libother.so");
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "libother.so");
    SetPlatformLibraryName("lame_enc.dll", {});
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "libqel_lame_enc.so");
}

TEST(Loader, DirectoriesAndLoading) {
    const std::string own = ModuleDirectory();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(own));
    // Linked into this program, the module's directory is the program's real
    // one, however the program was started (it used to be argv[0]'s).
    EXPECT_EQ(own, std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/");
    const std::string system = SystemLibraryDirectory();
    EXPECT_TRUE(std::filesystem::exists(system + "/libc.so.6")) << system;

    CLibrary lib;
    EXPECT_TRUE(lib.Load(system + "/", "libc.so.6"));
    EXPECT_NE(lib.Symbol("strlen"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    EXPECT_FALSE(lib.Load(system + "/", "no_such_library.dll"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.Symbol("strlen"), nullptr);
    EXPECT_TRUE(lib.Load("", "libc.so.6"));  // the usual search
}

// What the dynamic linker would map past the end of a file, or misread, is
// refused before it is handed over, with the reason.
TEST(Loader, FilesThatHoldNoWholeLibraryAreRefusedWithTheReason) {
    const std::string system = SystemLibraryDirectory();
    std::ifstream in(system + "/libc.so.6", std::ios::binary);
    const std::string libc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(libc.size(), 100000u);
    std::string foreign = libc.substr(0, 64);
    foreign[4] = foreign[4] == 2 ? 1 : 2;  // the other word size
    std::string program = libc.substr(0, 64);
    program[16] = 2;  // ET_EXEC
    program[17] = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel_loader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"empty", "", "too short"},
        {"text", std::string(200, 'x'), "not an ELF file"},
        {"headers only", libc.substr(0, 64), "cut short"},
        {"cut in a segment", libc.substr(0, libc.size() / 3), "cut short: a segment ends"},
        {"last byte missing", libc.substr(0, libc.size() - 1), "cut short"},
        {"other word size", foreign, "other word size"},
        {"not a library", program + libc.substr(64, 1000), "not a shared library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("lib") + std::to_string(&c - cases) + ".so";
        std::ofstream(dir / file, std::ios::binary) << c.bytes;
        CLibrary lib;
        EXPECT_FALSE(lib.Load(dir.string() + "/", file));
        EXPECT_NE(LastLoadError().find(c.why), std::string::npos) << LastLoadError();
        EXPECT_EQ(LastLoadError().find(dir.string() + "/" + file + ": "), 0u) << LastLoadError();
    }
    std::filesystem::create_directories(dir / "libdir.so");
    CLibrary lib;
    EXPECT_FALSE(lib.Load(dir.string() + "/", "libdir.so"));
    EXPECT_NE(LastLoadError().find("not a regular file"), std::string::npos) << LastLoadError();
    std::filesystem::remove_all(dir);
}

// Loaded once and kept: a second load of the same file is the same mapping,
// and forgetting it unmaps nothing.
TEST(Loader, ALibraryIsLoadedOnceAndKept) {
    const std::string system = SystemLibraryDirectory() + "/";
    CLibrary a, b;
    ASSERT_TRUE(a.Load(system, "libm.so.6"));
    void* symbol = a.Symbol("cos");
    a.Free();
    ASSERT_TRUE(b.Load(system, "libm.so.6"));
    EXPECT_EQ(b.Symbol("cos"), symbol);
}

}  // namespace
}  // namespace qel
