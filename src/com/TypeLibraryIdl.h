// The type description as IDL: the source from which the Windows build
// makes its type library, so that the library says what the tables say.
#pragma once

#include <string>

namespace qel {

std::string TypeLibraryIdl();

}  // namespace qel
