#include "window/online/promo_picture_job.h"

#include <condition_variable>
#include <exception>
#include <list>
#include <system_error>
#include <thread>

#include "platform/thread_start.h"

namespace window {

struct PromoPictureJob::Shared {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // held while `done` is called, so that Cancel can wait it out
  Done done;
};

namespace {

// The decodes whose threads still run, for the count and for the end.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::list<std::weak_ptr<void>> running;
};

Registry& Decodes() {
  // Never destroyed: a decode's thread may still end during the process's exit.
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

std::shared_ptr<PromoPictureJob> PromoPictureJob::Start(Decode decode, Done done) {
  auto shared = std::make_shared<Shared>();
  shared->done = std::move(done);
  Registry& registry = Decodes();
  std::list<std::weak_ptr<void>>::iterator entry;
  {
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (static_cast<int>(registry.running.size()) >= kMostRunning) return nullptr;
    entry = registry.running.insert(registry.running.end(), shared);
  }
  try {
    std::thread([shared, entry, decode = std::move(decode)]() mutable {
      platform::OnThreadStart();
      {
        PromoPixels pixels;
        try {
          pixels = decode(shared->cancelled);
        } catch (const std::exception&) {
          pixels = PromoPixels{};  // no picture: the fallback's case
        }
        decode = nullptr;  // whatever the decode holds goes before the thread counts as ended
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->cancelled.load() && shared->done) shared->done(std::move(pixels));
        shared->done = nullptr;
      }
      Registry& decodes = Decodes();
      const std::lock_guard<std::mutex> lock(decodes.mutex);
      decodes.running.erase(entry);
      decodes.ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    const std::lock_guard<std::mutex> lock(registry.mutex);
    registry.running.erase(entry);
    return nullptr;
  }
  return std::shared_ptr<PromoPictureJob>(new PromoPictureJob(std::move(shared)));
}

void PromoPictureJob::Cancel() {
  shared_->cancelled.store(true);
  // A result being handed over right now is waited out (a message queued to
  // the window); from here on `done` is never called.
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->done = nullptr;
}

PromoPictureJob::~PromoPictureJob() { Cancel(); }

int PromoPictureJob::Running() {
  Registry& registry = Decodes();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return static_cast<int>(registry.running.size());
}

bool PromoPictureJob::CancelAllAndWait(std::chrono::milliseconds timeout) {
  Registry& registry = Decodes();
  std::unique_lock<std::mutex> lock(registry.mutex);
  for (const std::weak_ptr<void>& weak : registry.running) {
    if (const std::shared_ptr<void> held = weak.lock()) static_cast<Shared*>(held.get())->cancelled.store(true);
  }
  return registry.ended.wait_for(lock, timeout, [&registry] { return registry.running.empty(); });
}

}  // namespace window
