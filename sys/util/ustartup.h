// Start-up of the framework's statics, in one fixed order whatever the link order.
#pragma once

#include "win32.h"

// Runs the start-up steps once; called by the module's first static initialiser.
void StartFramework();

// The performance counter (QueryPerformanceCounter) read as the start-up began: where the time
// a module spends in its own process is counted from.
int64_t StartupCounter();
