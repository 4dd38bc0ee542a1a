/*
 * Keeps one process-wide start hook in an atomic, and StartThreads wraps each body so the hook
 * runs first on the new thread; a failed thread creation stops the loop.
 */
#include "platform/thread_start.h"

#include <atomic>
#include <system_error>

namespace platform {
namespace {
std::atomic<ThreadStartHook> g_hook{nullptr};
}

void SetThreadStartHook(ThreadStartHook hook) { g_hook.store(hook); }

void OnThreadStart() {
  if (ThreadStartHook hook = g_hook.load()) hook();
}

std::vector<std::thread> StartThreads(int count, const std::function<void()>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    try {
      threads.emplace_back([body] {
        OnThreadStart();
        body();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had
    }
  }
  return threads;
}

}  // namespace platform
