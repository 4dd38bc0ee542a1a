#include "app/crash_handlers.h"

// Start-up calls this first; the handlers themselves are still to come.
void InstallCrashHandlers() {}
