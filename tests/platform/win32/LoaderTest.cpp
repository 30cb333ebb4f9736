// Library names and the directories the loader reports, on Windows: names
// stay as they are, directories end in a backslash, loading goes through
// the system's loader with its error texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/loader.h"

namespace qel {
namespace {

TEST(Loader, WindowsLibraryNamesStayAsTheyAre) {
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "lame_enc.dll");
    EXPECT_EQ(PlatformLibraryName("LAME_ENC.DLL"), "LAME_ENC.DLL");
    SetPlatformLibraryName("lame_enc.dll", "other.dll");
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "other.dll");
    SetPlatformLibraryName("lame_enc.dll", {});
    EXPECT_EQ(PlatformLibraryName("lame_enc.dll"), "lame_enc.dll");
}

TEST(Loader, DirectoriesAndLoading) {
    const std::string own = ModuleDirectory();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), '\\');
    EXPECT_TRUE(std::filesystem::is_directory(own)) << own;
    EXPECT_TRUE(std::filesystem::exists(own + "qel_tests.exe")) << own;
    EXPECT_EQ(DirectoryPartLength("C:\\a\\b.dll"), 5u);
    EXPECT_EQ(DirectoryPartLength("C:/a/b.dll"), 5u);
    EXPECT_EQ(DirectoryPartLength("b.dll"), 0u);

    const std::string system = SystemLibraryDirectory();
    EXPECT_TRUE(std::filesystem::exists(system + "\\kernel32.dll")) << system;
    CLibrary lib;
    EXPECT_TRUE(lib.Load(system + "\\", "kernel32.dll"));
    EXPECT_NE(lib.Symbol("GetProcAddress"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    EXPECT_FALSE(lib.Load(system + "\\", "no_such_library.dll"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_NE(LastLoadError().find("no_such_library.dll"), std::string::npos) << LastLoadError();
    EXPECT_EQ(lib.Symbol("GetProcAddress"), nullptr);
    EXPECT_TRUE(lib.Load("", "kernel32.dll"));  // the usual search
    EXPECT_TRUE(LastLoadError().empty());
}

TEST(Loader, ADirectoryIsNoLibrary) {
    CLibrary lib;
    EXPECT_FALSE(lib.Load("", SystemLibraryDirectory()));
    EXPECT_NE(LastLoadError().find("not a regular file"), std::string::npos) << LastLoadError();
}

}  // namespace
}  // namespace qel
