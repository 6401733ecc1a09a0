// Reference-counted start and stop of the library's process-wide state.
#pragma once

#include "netlib/status.h"

namespace netlib {

// Takes one reference; the first one sets the library up.
// Returns kSuccess.
Status Init();
// Gives one reference back; the last one tears the process-wide state down. Without a reference
// it does nothing.
void Shutdown();
// References currently held.
int InitCount();

}  // namespace netlib
