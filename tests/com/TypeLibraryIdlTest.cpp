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
    for (const char* piece : {"[id(30)] void SetFormatG726([in, defaultvalue(8000)] FrequencyConstants Frequency, "
                              "[in, defaultvalue(4)] BitsPerSampleConstants BitsPerSample);",
                              "[id(4)] SAFEARRAY(unsigned char) EncodeArray([in] SAFEARRAY(short) PCMArray);",
                              "[id(20)] void SetFormatACM([in, out] ACMFormat* Format);",
                              "[propget, id(14)] ErrorConstants LastErrorNum();",
                              "[propget, id(40)] ResamplerConstants Resampler();",
                              "[propput, id(40)] void Resampler([in] ResamplerConstants newVal);",
                              "[propput, id(32)] HRESULT Bitrate([in] BitrateConstants newVal);",
                              "[default, source] dispinterface _IZanthe2Events;"})
        EXPECT_NE(idl.find(piece), std::string::npos) << piece;
}

// The engine object answers with IDispatch's table alone: the library must
// not offer it a vtable a client could bind to. The settings object has its
// own slots, in the order the interface lists them.
TEST(TypeLibraryIdl, OffersEarlyBindingOnlyWhereTheObjectHasTheSlots) {
    const std::string idl = TypeLibraryIdl();
    for (const char* piece : {"    dispinterface IZanthe2\n    {\n    properties:\n    methods:\n",
                              "[default] dispinterface IZanthe2;", "    interface IZanthe2LameEnc;\n",
                              "        dual,\n", "    interface IZanthe2LameEnc : IDispatch\n",
                              "[default] interface IZanthe2LameEnc;"})
        EXPECT_NE(idl.find(piece), std::string::npos) << piece;
    const std::string engine = idl.substr(idl.find("dispinterface IZanthe2\n"));
    const std::string engineBody = engine.substr(0, engine.find("};"));
    for (const char* absent : {"HRESULT", "retval"})
        EXPECT_EQ(engineBody.find(absent), std::string::npos) << absent;
    EXPECT_EQ(idl.find("interface IZanthe2 :"), std::string::npos);
}

}  // namespace
}  // namespace qel
