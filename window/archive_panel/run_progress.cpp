/*
 * Turns a write filter's answers into throttled progress counts: WriteProgress locks its mutex,
 * gets the written count from WritePasses, caps it at the total and hands it to CountThrottle,
 * which tells the window at most once per period. Finish flushes any count held back.
 */
#include "window/archive_panel/run_progress.h"

#include <algorithm>

namespace window {

void CountThrottle::Tell(int done, int total) {
  if (!count_ || (told_ && done == lastDone_)) return;
  const auto now = std::chrono::steady_clock::now();
  // The first count and one reaching the total always go out; any other count inside the period is
  // held back for Flush.
  if (told_ && done < total && now - last_ < period_) {
    pending_ = true;
    pendingDone_ = done;
    pendingTotal_ = total;
    return;
  }
  told_ = true;
  pending_ = false;
  last_ = now;
  lastDone_ = done;
  count_(stage_, done, total);
}

void CountThrottle::Flush() {
  if (!pending_) return;
  pending_ = false;
  told_ = true;
  last_ = std::chrono::steady_clock::now();
  lastDone_ = pendingDone_;
  count_(stage_, pendingDone_, pendingTotal_);
}

int64_t WritePasses::Asked(const std::wstring& folderPath, int32_t indexInFolder, bool skip) {
  if (!started_) {
    started_ = true;
    firstFolder_ = folderPath;
    firstIndex_ = indexInFolder;
  } else if (indexInFolder == firstIndex_ && folderPath == firstFolder_) {
    ++pass_;
    passed_ = 0;
  }
  if (!skip) ++passed_;
  // With chunk 100 in pass 0, 130 let through gives clamp(130, 0, 100) = 100.
  return std::clamp(passed_, pass_ * chunkSize_, (pass_ + 1) * chunkSize_);
}

void WriteProgress::Asked(const std::wstring& folderPath, int32_t indexInFolder, bool skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Capping at total_ keeps the count within int for the cast.
  const int64_t done = std::min<int64_t>(passes_.Asked(folderPath, indexInFolder, skip), total_);
  throttle_.Tell(static_cast<int>(done), total_);
}

void WriteProgress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  throttle_.Flush();
}

}  // namespace window
