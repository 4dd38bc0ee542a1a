// Decoding a promotion's picture off the window's thread. A decode runs on
// a thread of its own that nobody joins: closing the dialog cancels it and
// returns at once, and the next promotion starts its own decode beside it,
// so no server's picture can make the window or the next dialog wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "window/online/promo_picture.h"

namespace window {

class PromoPictureJob {
 public:
  using Decode = std::function<PromoPixels(const std::atomic<bool>& cancelled)>;
  using Done = std::function<void(PromoPixels pixels)>;

  // Decodes that may run at once, cancelled ones still ending included. A
  // decode is bounded in time and memory by the picture kit's limits; this
  // bounds how many a user who opens and closes promotions quickly can
  // leave running.
  static constexpr int kMostRunning = 3;

  // Runs `decode` on a new thread and hands its result to `done`, on that
  // thread, unless Cancel came first. Null (nothing started) while
  // kMostRunning decodes still run: the dialog then shows its fallback.
  static std::shared_ptr<PromoPictureJob> Start(Decode decode, Done done);

  // From the moment it returns, `done` is never called; the decode sees its
  // flag and stops at its next step. Never waits for the decode; the job's
  // destruction cancels too.
  void Cancel();
  ~PromoPictureJob();

  // Decodes whose threads have not ended yet.
  static int Running();

  // At the window's end: cancels every decode and waits until their threads
  // have ended, at most `timeout`. True when none runs any more.
  static bool CancelAllAndWait(std::chrono::milliseconds timeout);

  PromoPictureJob(const PromoPictureJob&) = delete;
  PromoPictureJob& operator=(const PromoPictureJob&) = delete;

 private:
  struct Shared;
  explicit PromoPictureJob(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace window
