#include "Platform.h"

namespace qel::cli {

const char* DefaultEngineLibrary() { return "libqelzanthe2.so.2"; }

void UseBinaryStandardStreams() {}

}  // namespace qel::cli
