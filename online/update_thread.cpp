#include "online/update_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/settings.h"
#include "online/http_client.h"
#include "online/promo.h"
#include "online/version_check.h"
#include "platform/thread_start.h"

namespace online {

namespace {

// What the thread and exit share. Allocated once and never freed: a thread
// that exit stopped waiting for may still look at it while the process's
// static objects are destroyed.
struct ThreadControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> promoProbeDone{false};
  std::mutex mutex;
  std::condition_variable wake;   // the thread's sleep
  std::condition_variable ended;  // the thread's end, for exit
  bool running = false;           // under `mutex`
  std::mutex sinkMutex;
  std::shared_ptr<UpdateNoticeSink> sink;  // under `sinkMutex`
  // Whether the window has registered or withdrawn a sink since start, under
  // `sinkMutex`: until then a notice waits for it.
  bool sinkChosen = false;
  std::condition_variable sinkReady;  // with `sinkMutex`
};

ThreadControl& Control() {
  static ThreadControl* control = new ThreadControl;
  return *control;
}

bool DefaultSleep(std::chrono::milliseconds duration) {
  ThreadControl& control = Control();
  std::unique_lock<std::mutex> lock(control.mutex);
  control.wake.wait_for(lock, duration, [&control] { return control.stop.load(); });
  return !control.stop.load();
}

// True when a check is due at `now`: not earlier than a day after the last
// one. `lastUpdate` + a day is computed without overflow: a last check so far
// ahead that the sum does not fit is never followed by a due check.
bool CheckDue(int64_t now, int64_t lastUpdate) {
  int64_t next = 0;
  if (__builtin_add_overflow(lastUpdate, kUpdateCheckInterval, &next)) return false;
  return now >= next;
}

}  // namespace

void UpdateNoticeSink::NewerVersionFound(bool /*major*/, const std::wstring& /*version*/) {}
void UpdateNoticeSink::PromotionAvailable() {}

void SetUpdateNoticeSink(std::shared_ptr<UpdateNoticeSink> sink) {
  ThreadControl& control = Control();
  std::lock_guard<std::mutex> lock(control.sinkMutex);
  control.sink = std::move(sink);
  control.sinkChosen = true;
  control.sinkReady.notify_all();
}

std::shared_ptr<UpdateNoticeSink> WaitForUpdateNoticeSink(const std::atomic<bool>& stop) {
  ThreadControl& control = Control();
  std::unique_lock<std::mutex> lock(control.sinkMutex);
  // StopUpdateThread wakes the wait; a stop flag of a test's own is looked
  // at every kSinkWaitPoll.
  constexpr std::chrono::milliseconds kSinkWaitPoll{100};
  while (!control.sinkChosen && !stop.load() && !control.stop.load()) {
    control.sinkReady.wait_for(lock, kSinkWaitPoll);
  }
  if (!control.sinkChosen) return nullptr;
  if (!control.sink) control.sink = std::make_shared<UpdateNoticeSink>();
  return control.sink;
}

std::shared_ptr<UpdateNoticeSink> GetUpdateNoticeSink() {
  ThreadControl& control = Control();
  std::lock_guard<std::mutex> lock(control.sinkMutex);
  if (!control.sink) control.sink = std::make_shared<UpdateNoticeSink>();
  return control.sink;
}

void UpdateThreadLoop(const UpdateLoopHooks& hooks) {
  ThreadControl& control = Control();
  const std::atomic<bool>& stop = hooks.stop != nullptr ? *hooks.stop : control.stop;
  app::SettingsBase& settings = hooks.settings != nullptr ? *hooks.settings : app::theSettings;
  auto now = [&hooks] { return hooks.now ? hooks.now() : static_cast<int64_t>(std::time(nullptr)); };
  auto sleep = [&hooks, &stop](std::chrono::milliseconds duration) {
    if (stop.load()) return false;
    return hooks.sleep ? hooks.sleep(duration) : DefaultSleep(duration);
  };
  // A notice found before the window listens waits for it: the window is
  // being built (the thread starts first), and the day's check is saved.
  // Only a stop ends the wait, and then nothing is sent.
  auto notify = [&hooks, &stop](const std::function<void(UpdateNoticeSink&)>& send) {
    std::shared_ptr<UpdateNoticeSink> sink = hooks.notices ? hooks.notices : WaitForUpdateNoticeSink(stop);
    if (sink && !stop.load()) send(*sink);
  };
  // A stop also ends this thread's transfers at once.
  const ScopedTransferCancel cancelOnStop(&stop);

  while (!stop.load()) {
    try {
      const int64_t passTime = now();
      if (!control.promoProbeDone.load()) {
        CPromo promo(settings);
        if (promo.IsAvailable() && !stop.load()) notify([](UpdateNoticeSink& sink) { sink.PromotionAvailable(); });
        control.promoProbeDone = true;
      }
      int64_t lastUpdate = 0;
      {
        std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
        lastUpdate = settings.lastUpdate;
      }
      if (!CheckDue(passTime, lastUpdate)) {
        if (!sleep(kUpdatePassInterval)) return;
        continue;
      }
      const std::wstring version = FetchLatestVersion();
      if (!version.empty()) {
        bool wanted = false;
        {
          // Exit sets the stop flag under the same lock, so a save either
          // finished before exit went on or never happens.
          std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
          if (stop.load()) return;
          settings.lastUpdate = passTime;
          settings.Save();
          wanted = !(settings.disableUpdates != 0 && settings.onceMajorUpdate != 0);
        }
        const double number = ReadVersionNumber(version);
        if (wanted && IsNewerVersion(number) && !stop.load()) {
          const bool major = IsMajorVersion(number);
          notify([major, &version](UpdateNoticeSink& sink) { sink.NewerVersionFound(major, version); });
        }
      }
      bool disabled = false;
      {
        std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
        disabled = settings.disableUpdates != 0;
      }
      if (disabled) return;
      if (!sleep(kUpdatePassInterval)) return;
    } catch (...) {
      if (!sleep(kUpdatePassInterval)) return;
    }
  }
}

unsigned UpdateThreadProc(app::CTamberlynApp* /*app*/) {
  try {
    UpdateThreadLoop();
  } catch (...) {
  }
  return 0;
}

uint32_t StartUpdateThread(app::CTamberlynApp& app) {
  InitNetwork();
  ThreadControl& control = Control();
  std::promise<uint32_t> id;
  std::future<uint32_t> started = id.get_future();
  {
    std::lock_guard<std::mutex> lock(control.mutex);
    control.running = true;
  }
  try {
    std::thread([id = std::move(id), &app, &control]() mutable {
      platform::OnThreadStart();
      id.set_value(static_cast<uint32_t>(syscall(SYS_gettid)));
      UpdateThreadProc(&app);
      std::lock_guard<std::mutex> lock(control.mutex);
      control.running = false;
      control.ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(control.mutex);
    control.running = false;
    return 0;
  }
  return started.get();
}

bool StopUpdateThread(std::chrono::milliseconds wait) {
  ThreadControl& control = Control();
  {
    std::lock_guard<std::recursive_mutex> settingsLock(app::SettingsBase::Mutex());
    control.stop = true;
  }
  {
    std::lock_guard<std::mutex> sinkLock(control.sinkMutex);
    control.sinkReady.notify_all();
  }
  std::unique_lock<std::mutex> lock(control.mutex);
  control.wake.notify_all();
  return control.ended.wait_for(lock, wait, [&control] { return !control.running; });
}

void ResetUpdateThreadForTesting() {
  ThreadControl& control = Control();
  control.stop = false;
  control.promoProbeDone = false;
  std::lock_guard<std::mutex> lock(control.sinkMutex);
  control.sink = nullptr;
  control.sinkChosen = false;
}

}  // namespace online
