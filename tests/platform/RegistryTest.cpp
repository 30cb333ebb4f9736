// The registry store: values written by one call are read by a later one,
// keys compare without regard to case, and reads never overrun the caller's
// buffer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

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

TEST(RegistryKeyPath, ClassKeysUseBracedUpperCaseGuids) {
    const CLSID id = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(ClassKeyPath(id), "CLSID\\{0123ABCD-4567-89EF-0123-456789ABCDEF}");
}

}  // namespace
}  // namespace qel
