// A library file is read before the dynamic linker maps it: the linker maps
// a file's segments as its headers describe them, and touching a page that
// lies past the end of a cut file kills the process (SIGBUS) instead of
// failing the load.
#pragma once

#include <string>

namespace qel {

// Empty when `path` names a regular file holding a shared library for this
// process whose headers, segments and section table all lie inside the file;
// otherwise what is wrong with it, in a few words.
std::string LibraryFileFault(const std::string& path);

}  // namespace qel
