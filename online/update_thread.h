// The background update check.
#pragma once

#include <cstdint>

class CTamberlynApp;

// The update thread's body: runs the update and promotion loop for the life
// of the process and swallows every exception. Returns 0.
unsigned UpdateThreadProc(CTamberlynApp* app);

// Starts UpdateThreadProc on a detached thread; returns the thread's id (the
// kernel's thread id), or 0 when the thread could not be started.
uint32_t StartUpdateThread(CTamberlynApp& app);
