// The background update check: a thread that, once a day, fetches the newest
// version number and tells the main window when it is higher than the
// program's own, and that on its first pass asks the promotion service
// whether a promotion is waiting.
//
// The window hears of both through an UpdateNoticeSink that it registers.
// The thread starts before the window is built, so a notice found before
// the window registered waits until it does (or until the stop); after the
// window withdraws, the notices go nowhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace app {
class CTamberlynApp;
class SettingsBase;
}  // namespace app

namespace online {

// The window messages the notices stand for.
inline constexpr uint32_t kNewerVersionMessage = 0xD721;  // wParam: major flag; lParam: the version text
inline constexpr uint32_t kPromotionMessage = 0xD722;     // both parameters 0

// What the update thread tells the main window. Both calls run on the update
// thread and stand for messages sent (not posted) to the window: they may
// block until the window has handled them, so the window must never wait for
// the update thread while handling one, and must return at once (doing
// nothing) once it is closing or gone. The default does nothing.
class UpdateNoticeSink {
 public:
  virtual ~UpdateNoticeSink() = default;
  // kNewerVersionMessage: a version higher than ours was found. `major` when
  // its whole-number part is greater than ours. `version` is valid only
  // during the call.
  virtual void NewerVersionFound(bool major, const std::wstring& version);
  // kPromotionMessage: a promotion the user has not blocked is waiting.
  virtual void PromotionAvailable();
};

// Registers the window's sink (nullptr: the default that does nothing,
// which a closing window leaves). May be called from any thread at any
// time; a notice already under way finishes with the sink it started with.
// A notice waiting for the window's first registration goes to this sink.
void SetUpdateNoticeSink(std::shared_ptr<UpdateNoticeSink> sink);

// The sink once the window has registered one (or withdrawn it: then the
// default); waits for that until `stop` or StopUpdateThread's stop is set,
// and returns nullptr then.
std::shared_ptr<UpdateNoticeSink> WaitForUpdateNoticeSink(const std::atomic<bool>& stop);

// The sink in effect.
std::shared_ptr<UpdateNoticeSink> GetUpdateNoticeSink();

// What the loop works with; every empty member takes the process's own.
struct UpdateLoopHooks {
  // The current time in seconds since 1970 (default: the system clock).
  std::function<int64_t()> now;
  // Waits between passes; false when the thread is to end (default: waits on
  // the stop signal of StopUpdateThread).
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Where notices go (default: the registered sink, looked up at each
  // notice, waited for when the window has not registered one yet).
  std::shared_ptr<UpdateNoticeSink> notices;
  // The settings record (default: app::theSettings).
  app::SettingsBase* settings = nullptr;
  // The stop flag (default: the one StopUpdateThread sets).
  const std::atomic<bool>* stop = nullptr;
};

// The pause between two passes.
inline constexpr std::chrono::milliseconds kUpdatePassInterval{300000};
// The least time between two version fetches that returned text, in seconds.
inline constexpr int64_t kUpdateCheckInterval = 86400;

// The update thread's body, one pass after another: the promotion probe on
// the first pass of the process; a version fetch when a day has passed since
// `lastUpdate`; after a fetch that returned text, `lastUpdate` set to the
// pass's time and saved (under SettingsBase::Mutex()), and the notice when
// the version is higher than ours and not both `disableUpdates` and
// `onceMajorUpdate` are set. The loop ends after a due check when
// `disableUpdates` is set, and when sleep answers false. An error raised
// during a pass is caught; the pass counts as done and the next follows after
// the pause. Once the stop flag is set, nothing more is saved or sent.
void UpdateThreadLoop(const UpdateLoopHooks& hooks = {});

// The thread procedure: UpdateThreadLoop under a catch-all guard. Returns 0.
unsigned UpdateThreadProc(app::CTamberlynApp* app);

// Initialises the network, then starts UpdateThreadProc on a detached
// thread; returns the thread's id (the kernel's thread id), or 0 when the
// thread could not be started.
uint32_t StartUpdateThread(app::CTamberlynApp& app);

// At exit: sets the stop flag, which wakes the thread's sleep and aborts its
// transfer, and waits until the thread has ended, at most `wait`. After the
// call the thread neither saves the settings nor sends a notice, even when it
// has not ended yet. Returns true when no update thread runs any more.
bool StopUpdateThread(std::chrono::milliseconds wait = std::chrono::seconds(2));

// Tests only: forgets a stop and the promotion probe, as in a new process.
void ResetUpdateThreadForTesting();

}  // namespace online
