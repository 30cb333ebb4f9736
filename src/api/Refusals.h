// The reason for a failed set-up, from what was selected.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/FormatSelections.h"

namespace qel {

std::string ExplainSetupRefusal(int32_t type, int32_t codec, const FormatSelections& selections, int32_t arrayRate,
                                int32_t arrayChannels, bool encode);

}  // namespace qel
