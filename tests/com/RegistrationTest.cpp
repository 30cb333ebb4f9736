// The registry entries that DllRegisterServer writes and DllUnregisterServer
// removes, read back from a private registry store.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/Module.h"
#include "com/Registration.h"
#include "com/TypeLibrary.h"
#include "platform/registry.h"

namespace qel {
namespace {

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = (std::filesystem::temp_directory_path() /
                  ("qel_registry_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .string();
        std::remove(m_path.c_str());
        SetRegistryStorePath(m_path);
    }
    void TearDown() override {
        SetRegistryStorePath("");
        std::remove(m_path.c_str());
    }

    static bool KeyExists(const std::string& key) {
        CRegistryKey k;
        return k.Open(kClassesRoot, key);
    }
    // The value, or "<absent>".
    static std::string Value(const std::string& key, const std::string& name = "") {
        CRegistryKey k;
        if (!k.Open(kClassesRoot, key)) return "<absent>";
        char buf[4096];
        uint32_t size = sizeof buf;
        return k.QueryValue(name, buf, size) ? std::string(buf) : std::string("<absent>");
    }

    std::string m_path;
};

TEST_F(Registration, RegisterWritesTheEntriesAndUnregisterRemovesThem) {
    const std::string engine = GuidToString(CLSID_Zanthe2);
    const std::string settings = GuidToString(CLSID_Zanthe2LameEnc);
    const std::string lib = GuidToString(LIBID_QelZANTHE2Lib);
    const std::string module = CModule::ModulePath();
    ASSERT_FALSE(module.empty());
    // A class of someone else's under CLSID must survive our unregistration.
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Other"));

    ASSERT_EQ(DllRegisterServer(), S_OK);
    struct Row {
        std::string key, name, value;
    } rows[] = {
        {"QelZanthe2.Zanthe2.2", "", "QelZanthe2 Class"},
        {"QelZanthe2.Zanthe2.2\\CLSID", "", engine},
        {"QelZanthe2.Zanthe2", "", "QelZanthe2 Class"},
        {"QelZanthe2.Zanthe2\\CLSID", "", engine},
        {"QelZanthe2.Zanthe2\\CurVer", "", "QelZanthe2.Zanthe2.2"},
        {"CLSID\\" + engine, "", "QelZanthe2 Class"},
        {"CLSID\\" + engine + "\\ProgID", "", "QelZanthe2.Zanthe2.2"},
        {"CLSID\\" + engine + "\\VersionIndependentProgID", "", "QelZanthe2.Zanthe2"},
        {"CLSID\\" + engine + "\\Programmable", "", ""},
        {"CLSID\\" + engine + "\\InprocServer32", "", module},
        {"CLSID\\" + engine + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"CLSID\\" + engine + "\\TypeLib", "", lib},
        {"QelZanthe2.Zanthe2LameEnc.1", "", "Zanthe2LameEnc Class"},
        {"QelZanthe2.Zanthe2LameEnc.1\\CLSID", "", settings},
        {"QelZanthe2.Zanthe2LameEnc", "", "Zanthe2LameEnc Class"},
        {"QelZanthe2.Zanthe2LameEnc\\CLSID", "", settings},
        {"CLSID\\" + settings, "", "Zanthe2LameEnc Class"},
        {"CLSID\\" + settings + "\\ProgID", "", "QelZanthe2.Zanthe2LameEnc.1"},
        {"CLSID\\" + settings + "\\VersionIndependentProgID", "", "QelZanthe2.Zanthe2LameEnc"},
        {"CLSID\\" + settings + "\\InprocServer32", "", module},
        {"CLSID\\" + settings + "\\InprocServer32", "ThreadingModel", "both"},
        {"TypeLib\\" + lib + "\\2.0", "", "QelZanthe 2.0 Type Library"},
        {"TypeLib\\" + lib + "\\2.0\\0\\linux", "", module},
        {"Interface\\" + GuidToString(IID_IZanthe2), "", "IZanthe2"},
        {"Interface\\" + GuidToString(IID_IZanthe2LameEnc) + "\\TypeLib", "", lib},
    };
    for (const Row& r : rows) EXPECT_EQ(Value(r.key, r.name), r.value) << r.key << " " << r.name;
    // Keys the settings class does not have.
    EXPECT_FALSE(KeyExists("QelZanthe2.Zanthe2LameEnc\\CurVer"));
    EXPECT_FALSE(KeyExists("CLSID\\" + settings + "\\Programmable"));
    EXPECT_FALSE(KeyExists("CLSID\\" + settings + "\\TypeLib"));
    // Registering twice leaves one value per name.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(Value("QelZanthe2.Zanthe2\\CurVer"), "QelZanthe2.Zanthe2.2");

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const Row& r : rows) EXPECT_FALSE(KeyExists(r.key)) << r.key << " is still there";
    EXPECT_FALSE(KeyExists("TypeLib\\" + lib));
    EXPECT_EQ(Value("CLSID\\{00000000-1111-2222-3333-444444444444}"), "Other");
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(Registration, AStoreThatCannotBeWrittenFailsRegistration) {
    SetRegistryStorePath("/proc/qel-no-such-dir/registry");
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
    EXPECT_NE(RegistryLastError().find("/proc/qel-no-such-dir"), std::string::npos) << RegistryLastError();
}

std::vector<std::string> SortedLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Used to write a third of the entries, then refuse the one that named the
// module, and report the failure.
TEST_F(Registration, AModulePathWithALineBreakWritesNothing) {
    ASSERT_TRUE(RegistrySetValue(kClassesRoot, "Other", "", "kept"));
    const std::vector<std::string> before = SortedLines(m_path);
    EXPECT_EQ(CRegistration::Register("/opt/lib/two\nlines.so"), SELFREG_E_CLASS);
    EXPECT_NE(RegistryLastError().find("line break"), std::string::npos) << RegistryLastError();
    EXPECT_EQ(SortedLines(m_path), before);
}

// Eight writers at once, each registering and adding a key of its own, must
// leave exactly what they would leave one after another. Without the store's
// lock, writers read the same old store and the last rename drops the others'
// entries (processes), or share one side file and garble it (threads).
class RegistrationRace : public Registration, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kWriters = 8;
    static constexpr int kTrials = 40;

    static bool Work(int writer) {
        return DllRegisterServer() == S_OK &&
               RegistrySetValue(kClassesRoot, "Writer\\" + std::to_string(writer), "", "done");
    }
    // Every writer at once; false when one of them reported a failure.
    static bool RunWriters(bool processes) {
        bool ok = true;
        if (!processes) {
            std::vector<std::thread> threads;
            std::vector<char> results(kWriters, 0);
            for (int w = 0; w < kWriters; ++w) threads.emplace_back([&, w] { results[w] = Work(w); });
            for (auto& t : threads) t.join();
            for (char r : results) ok = ok && r;
            return ok;
        }
        int gate[2];
        if (::pipe(gate) != 0) return false;
        std::vector<pid_t> children;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                // All start when the gate closes.
                while (::read(gate[0], &c, 1) > 0) {
                }
                ::_exit(Work(w) ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        return ok;
    }
};

TEST_P(RegistrationRace, ConcurrentWritersLoseNothing) {
    for (int w = 0; w < kWriters; ++w) ASSERT_TRUE(Work(w));
    const std::vector<std::string> expected = SortedLines(m_path);
    ASSERT_GT(expected.size(), 30u);
    for (int trial = 0; trial < kTrials; ++trial) {
        std::remove(m_path.c_str());
        ASSERT_TRUE(RunWriters(GetParam())) << "trial " << trial;
        ASSERT_EQ(SortedLines(m_path), expected) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, RegistrationRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Processes" : "Threads"; });

}  // namespace
}  // namespace qel
