// The reason for a failed set-up, from what was selected.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/FormatSelections.h"

namespace qel {

// `option` receives the catalogue's name of the option refused ("bits",
// "min-bitrate"; "pcm-rate" or "pcm-channels" for the PCM side), "" when no
// single one is to blame.
std::string ExplainSetupRefusal(int32_t type, int32_t codec, const FormatSelections& selections, int32_t arrayRate,
                                int32_t arrayChannels, bool encode, const char*& option);

}  // namespace qel
