// The background update check.
#pragma once

#include <cstdint>

namespace app {
class CTamberlynApp;
}  // namespace app

namespace online {

// The update thread's body: runs the update and promotion loop for the life
// of the process and swallows every exception. Returns 0.
unsigned UpdateThreadProc(app::CTamberlynApp* app);

// Starts UpdateThreadProc on a detached thread; returns the thread's id (the
// kernel's thread id), or 0 when the thread could not be started.
uint32_t StartUpdateThread(app::CTamberlynApp& app);

}  // namespace online
