// The IDL from which the Windows build makes its type library is the one the
// type description gives: a member, identifier or type changed in the tables
// without the file would make the registered library disagree with what
// Invoke accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "com/TypeLibraryIdl.h"

namespace qel {
namespace {

TEST(TypeLibraryIdl, TheCommittedIdlIsTheOneTheTablesGive) {
    const std::string path = std::string(QEL_SOURCE_DIR) + "/com/QelZanthe2.idl";
    std::ifstream in(path, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    const std::string made = TypeLibraryIdl();
    if (file.str() != made) {
        const std::string fresh = ::testing::TempDir() + "QelZanthe2.idl";
        std::ofstream(fresh, std::ios::binary) << made;
        FAIL() << path << " differs from the type description; the IDL the tables give is in " << fresh;
    }
}

TEST(TypeLibraryIdl, SaysEachIdentifierAndDefault) {
    const std::string idl = TypeLibraryIdl();
    for (const char* piece : {"[id(30)] HRESULT SetFormatG726([in, defaultvalue(8000)] FrequencyConstants Frequency, "
                              "[in, defaultvalue(4)] BitsPerSampleConstants BitsPerSample);",
                              "[id(4)] HRESULT EncodeArray([in] SAFEARRAY(short) PCMArray, [out, retval] "
                              "SAFEARRAY(unsigned char)* Result);",
                              "[propget, id(14)] HRESULT LastErrorNum([out, retval] ErrorConstants* pVal);",
                              "[default, source] dispinterface _IZanthe2Events;"})
        EXPECT_NE(idl.find(piece), std::string::npos) << piece;
}

}  // namespace
}  // namespace qel
