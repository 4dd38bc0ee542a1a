#include "platform/thread_start.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<ThreadStartHook> g_hook{nullptr};
}

void SetThreadStartHook(ThreadStartHook hook) { g_hook.store(hook); }

void OnThreadStart() {
  if (ThreadStartHook hook = g_hook.load()) hook();
}

}  // namespace platform
