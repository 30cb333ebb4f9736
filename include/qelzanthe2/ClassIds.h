// The class identifiers of the two objects this library serves. The MP3
// adapter looks up the engine's class key to find the MP3 encoder library
// beside the module that registered it.
#pragma once

#include "qelzanthe2/Unknown.h"

namespace qel {

// {8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B77}
inline constexpr CLSID CLSID_Zanthe2 = {
    0x8C3B5E21, 0x7A4F, 0x4D19, {0xB6, 0xE2, 0x3F, 0x0A, 0x9D, 0x1C, 0x5B, 0x77}};
// {8C3B5E22-7A4F-4D19-B6E2-3F0A9D1C5B77}
inline constexpr CLSID CLSID_Zanthe2LameEnc = {
    0x8C3B5E22, 0x7A4F, 0x4D19, {0xB6, 0xE2, 0x3F, 0x0A, 0x9D, 0x1C, 0x5B, 0x77}};

}  // namespace qel
