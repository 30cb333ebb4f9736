// Library names and the directories the loader reports.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace qel
