#include "Platform.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace qel::cli {

const char* DefaultEngineLibrary() { return "qelzanthe2.dll"; }

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace qel::cli
