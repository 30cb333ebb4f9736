// The record type of ACMFormat, for variants that carry one (VT_RECORD). One
// shared, immutable instance lives for the module's life.
#pragma once

#include "platform/automation/Variant.h"

namespace qel {

IRecordInfo* AcmFormatRecordInfo();

}  // namespace qel
