// Process-wide settings a host may make before it sets up engines, and what
// the engine found while setting them up.
#pragma once

#include <string>

namespace qel {

// Points the per-user registry store at a file ("" restores the default,
// $XDG_CONFIG_HOME/qelzanthe2/registry or ~/.config/qelzanthe2/registry).
void SetRegistryStorePath(std::string path);

// Names the MP3 encoder library file to load (libqel_lame_enc.so), in place
// of the search through the registry, the dynamic linker, the engine's own
// directory, the system library directory and the install prefix; "" restores
// the search. Set it before InitEncoder(MP3).
void SetMp3EncoderLibraryPath(std::string path);

// Where the last MP3 set-up on this thread found the encoder library, or, when
// it did not, every place it tried and why each failed.
std::string Mp3EncoderLibraryStatus();

}  // namespace qel
