#include "online/update_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <thread>

#include "platform/thread_start.h"

namespace online {

unsigned UpdateThreadProc(app::CTamberlynApp* /*app*/) {
  try {
    // The version check and the promotions run here.
  } catch (...) {
  }
  return 0;
}

uint32_t StartUpdateThread(app::CTamberlynApp& app) {
  std::promise<uint32_t> id;
  std::future<uint32_t> started = id.get_future();
  try {
    std::thread([id = std::move(id), &app]() mutable {
      platform::OnThreadStart();
      id.set_value(static_cast<uint32_t>(syscall(SYS_gettid)));
      UpdateThreadProc(&app);
    }).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  return started.get();
}

}  // namespace online
