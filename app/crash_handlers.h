// Fatal-error handlers: log a "crash" line, write a minidump, end the process.
#pragma once

// Installs the handlers for the whole process; called first at start-up.
void InstallCrashHandlers();
