// The registry store on Windows is the system's registry; with a store path
// set, the roots are keys under HKEY_CURRENT_USER\<path>, so the test never
// touches the user's classes.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

namespace qel {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryStorePath("Software\\QelZanthe2Tests");
        RegistryDeleteKey(kClassesRoot, "");
    }
    void TearDown() override {
        RegistryDeleteKey(kClassesRoot, "");
        SetRegistryStorePath({});
    }

    static std::string Value(std::string_view key, std::string_view name) {
        CRegistryKey k;
        if (!k.Open(kClassesRoot, key)) return "<no key>";
        char buffer[256];
        uint32_t size = sizeof buffer;
        return k.QueryValue(name, buffer, size) ? std::string(buffer) : "<no value>";
    }
};

TEST_F(RegistryTest, ValuesPersistAndKeysIgnoreCase) {
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{X}\\InprocServer32", "", "C:\\dir\\qelzanthe2.dll"))
        << RegistryLastError();
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
    EXPECT_EQ(Value("clsid\\{x}\\inprocserver32", ""), "C:\\dir\\qelzanthe2.dll");
    EXPECT_EQ(Value("CLSID\\{X}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value("CLSID\\{X}\\InprocServer32", "Other"), "<no value>");
    EXPECT_EQ(Value("CLSID\\{Y}", ""), "<no key>");
}

TEST_F(RegistryTest, ValueLongerThanTheBufferIsNotCopied) {
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "K", "", "0123456789"));
    CRegistryKey k;
    ASSERT_TRUE(k.Open(kClassesRoot, "K"));
    char buffer[8] = "xxxxxxx";
    uint32_t size = sizeof buffer;
    EXPECT_FALSE(k.QueryValue("", buffer, size));
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(std::string(buffer), "xxxxxxx");
}

TEST_F(RegistryTest, DeletingAKeyRemovesItsSubkeysAndAnAbsentKeyIsNoError) {
    CRegistryEdit edit;
    edit.SetValue(kClassesRoot, "A\\B\\C", "", "1");
    edit.SetValue(kClassesRoot, "A\\D", "n", "2");
    ASSERT_TRUE(edit.Commit()) << RegistryLastError();
    EXPECT_EQ(Value("A\\B\\C", ""), "1");
    ASSERT_TRUE(RegistryDeleteKey(kClassesRoot, "A"));
    EXPECT_EQ(Value("A\\B\\C", ""), "<no key>");
    EXPECT_EQ(Value("A", ""), "<no key>");
    EXPECT_TRUE(RegistryDeleteKey(kClassesRoot, "A"));
}

TEST(RegistryKeyPath, ClassKeysUseBracedUpperCaseGuids) {
    const CLSID id{0x8c3b5e21, 0x7a4f, 0x4d19, {0xb6, 0xe2, 0x3f, 0x0a, 0x9d, 0x1c, 0x5b, 0x77}};
    EXPECT_EQ(ClassKeyPath(id), "CLSID\\{8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B77}");
}

}  // namespace
}  // namespace qel
