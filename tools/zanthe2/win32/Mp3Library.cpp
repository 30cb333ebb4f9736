// Windows: the system's search for a library starts in the program's own
// directory, where lame_enc.dll is installed beside zanthe2.exe.
#include "Mp3Library.h"

#include "platform/loader.h"

namespace qel::cli {

bool FindMp3Library(std::string& message) {
    CLibrary library;
    if (library.Load("", "lame_enc.dll")) return true;
    message = "the MP3 encoder library lame_enc.dll was not found: " + LastLoadError();
    return false;
}

}  // namespace qel::cli
