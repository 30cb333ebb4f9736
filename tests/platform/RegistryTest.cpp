// The registry store: values written by one call are read by a later one,
// keys compare without regard to case, and reads never overrun the caller's
// buffer.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/registry.h"

namespace qel {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel_registry_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // A directory that does not exist yet: the first write creates it.
        SetRegistryStorePath(m_dir + "/nested/registry");
    }
    void TearDown() override {
        SetRegistryStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    static std::string Read(std::string_view subkey, std::string_view name = "") {
        CRegistryKey key;
        if (!key.Open(kClassesRoot, subkey)) return "<no key>";
        char buffer[64];
        uint32_t size = sizeof buffer;
        if (!key.QueryValue(name, buffer, size)) return "<no value>";
        return buffer;
    }
    std::string m_dir;
};

TEST_F(RegistryTest, ValuesPersistAndKeysIgnoreCase) {
    EXPECT_EQ(Read("CLSID\\{X}\\InprocServer32"), "<no key>");
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{X}\\InprocServer32", "", "/opt/lib/module.so"));
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{X}\\InprocServer32", "", "/usr/lib/module.so"));
    EXPECT_EQ(Read("clsid\\{x}\\inprocserver32"), "/usr/lib/module.so");
    EXPECT_EQ(Read("CLSID\\{X}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Read("CLSID\\{X}\\InprocServer32", "threadingmodel"), "<no value>");  // value names as given
    // A key that has only subkeys opens; its default value is absent.
    EXPECT_EQ(Read("CLSID\\{X}"), "<no value>");
    EXPECT_EQ(Read("CLSID\\{X}\\Inproc"), "<no key>");
    EXPECT_TRUE(std::filesystem::exists(RegistryStorePath()));

    EXPECT_FALSE(RegistrySetValue(kClassesRoot, "A", "", "two\nlines"));
    EXPECT_FALSE(RegistrySetValue(kClassesRoot, "A\tB", "", "x"));
    ASSERT_TRUE(RegistryDeleteKey(kClassesRoot, "clsid\\{x}"));
    EXPECT_EQ(Read("CLSID\\{X}\\InprocServer32"), "<no key>");
}

TEST_F(RegistryTest, ValueLongerThanTheBufferIsNotCopied) {
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "K", "", std::string(10, 'v')));
    CRegistryKey key;
    ASSERT_TRUE(key.Open(kClassesRoot, "K"));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = 10;  // one short of the terminator
    EXPECT_FALSE(key.QueryValue("", buffer, size));
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(buffer[0], '#');
    size = 11;
    EXPECT_TRUE(key.QueryValue("", buffer, size));
    EXPECT_STREQ(buffer, "vvvvvvvvvv");
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `fn` in a child process; its exit code, or -1 when it had not ended
// within five seconds (it is killed then), so that a call that would block
// for ever fails the test instead of hanging it.
template <class Fn>
int ExitWithinFiveSeconds(Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(RegistryTest, AFifoStoreIsRefusedWithoutBlocking) {
    std::filesystem::create_directories(m_dir + "/nested");
    ASSERT_EQ(::mkfifo(RegistryStorePath().c_str(), 0600), 0);
    const int code = ExitWithinFiveSeconds([] {
        CRegistryKey key;
        if (key.Open(kClassesRoot, "K")) return 1;
        if (RegistrySetValue(kClassesRoot, "K", "", "v")) return 2;
        return RegistryLastError().find("not a regular file") != std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(RegistryStorePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

TEST_F(RegistryTest, ASymlinkedStoreIsWrittenThroughToItsTarget) {
    std::filesystem::create_directories(m_dir + "/nested");
    const std::string target = m_dir + "/real-store";
    ASSERT_TRUE(std::ofstream(target) << "HKEY_CLASSES_ROOT\\Old\t\tkept\n");
    ::chmod(target.c_str(), 0640);
    // Relative, as links usually are.
    std::filesystem::create_symlink("../real-store", RegistryStorePath());
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "New", "", "added"));
    EXPECT_TRUE(std::filesystem::is_symlink(RegistryStorePath()));
    EXPECT_EQ(FileText(target), "HKEY_CLASSES_ROOT\\Old\t\tkept\nHKEY_CLASSES_ROOT\\New\t\tadded\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Read("new"), "added");
}

TEST_F(RegistryTest, AnEditIsAllOrNothing) {
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "Kept", "", "1"));
    const std::string before = FileText(RegistryStorePath());
    CRegistryEdit edit;
    edit.SetValue(kClassesRoot, "A", "", "written first");
    edit.DeleteKey(kClassesRoot, "Kept");
    edit.SetValue(kClassesRoot, "B", "", "/path/with\nnewline");
    EXPECT_FALSE(edit.Commit());
    EXPECT_NE(RegistryLastError().find("line break"), std::string::npos) << RegistryLastError();
    EXPECT_EQ(FileText(RegistryStorePath()), before);
    // No side file is left beside the store.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/nested"))
        files += entry.path().filename() != "registry.lock";
    EXPECT_EQ(files, 1u);
}

TEST_F(RegistryTest, ARefusalCarriesTheSystemsReason) {
    // A directory where the store's directory should be created is a file.
    ASSERT_TRUE(std::ofstream(m_dir + "/nested") << "x");
    EXPECT_FALSE(RegistrySetValue(kClassesRoot, "K", "", "v"));
    EXPECT_NE(RegistryLastError().find(std::strerror(ENOTDIR)), std::string::npos) << RegistryLastError();
    EXPECT_NE(RegistryLastError().find(m_dir), std::string::npos) << RegistryLastError();
}

// A 113 MB store used to be read whole (477 MB of memory for one MP3
// encode). One past the cap is refused unread, for reading and writing; one
// at the cap is still a store.
TEST_F(RegistryTest, AStoreLargerThanAnyRealOneIsRefusedWithTheReason) {
    std::filesystem::create_directories(m_dir + "/nested");
    const std::string line = "HKEY_CLASSES_ROOT\\K\t\tv\n";
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        {
            std::ofstream store(RegistryStorePath(), std::ios::binary | std::ios::trunc);
            store << line << std::string(size - line.size() - 1, '#') << '\n';
        }
        ASSERT_EQ(std::filesystem::file_size(RegistryStorePath()), size);
        const bool fits = size <= (size_t{1} << 20);
        EXPECT_EQ(Read("K"), fits ? "v" : "<no key>");
        EXPECT_EQ(RegistrySetValue(kClassesRoot, "K2", "", "w"), fits);
        if (!fits) {
            EXPECT_NE(RegistryLastError().find("holds 1048577 bytes"), std::string::npos) << RegistryLastError();
            EXPECT_EQ(std::filesystem::file_size(RegistryStorePath()), size) << "the store was rewritten";
        }
    }
}

TEST(RegistryKeyPath, ClassKeysUseBracedUpperCaseGuids) {
    const CLSID id = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(ClassKeyPath(id), "CLSID\\{0123ABCD-4567-89EF-0123-456789ABCDEF}");
}

}  // namespace
}  // namespace qel
