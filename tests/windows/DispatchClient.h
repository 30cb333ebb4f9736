// The engine object by ProgID, as the platform's automation hands it out.
#pragma once

#include "platform/automation/Dispatch.h"

namespace qel::client {

// Starts the platform's automation for this thread (nothing where there is
// none) and makes an object; nullptr when the class is not there.
bool Start();
IDispatch* Create(const char16_t* progId);
void Stop();

}  // namespace qel::client
