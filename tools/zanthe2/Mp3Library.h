// Finding the MP3 encoder library for the engine. The program holds the
// engine itself, so the engine's own search (the dynamic linker's, then the
// directory of the module holding it) would look beside whatever name the
// program was started by. The program looks beside its real file and in
// the installed library directory beside it, and loads the library from
// there, where the engine then finds it already loaded.
#pragma once

#include <string>

namespace qel::cli {

// True when the library is loaded or the dynamic linker finds it; false
// with `message` naming the file and every place looked in.
bool FindMp3Library(std::string& message);

}  // namespace qel::cli
