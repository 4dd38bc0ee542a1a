// How far each stage of a duplicate run has come, in messages, told to the
// window a few times a second rather than once per message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace window {

// Told `done` of `total` messages of `stage` (kStageCollect and on).
using DedupCount = std::function<void(int stage, int done, int total)>;

// Passes a stage's counts on when they are due: the first, the last (done
// reaching total) and otherwise one per period, never the same count twice;
// a period of zero passes every count on. Not thread-safe.
class CountThrottle {
 public:
  static constexpr std::chrono::milliseconds kPeriod{150};

  CountThrottle(int stage, const DedupCount& count, std::chrono::milliseconds period = kPeriod)
      : stage_(stage), count_(count), period_(period) {}
  void Tell(int done, int total);
  // Tells the last count held back, if any: the stage ends.
  void Flush();

 private:
  int stage_;
  const DedupCount& count_;
  std::chrono::milliseconds period_;
  bool told_ = false;
  int lastDone_ = 0;
  bool pending_ = false;  // a count held back by the period
  int pendingDone_ = 0;
  int pendingTotal_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The messages a PST write has come to, from the answers of its filter. The
// engine writes the archive in chunks of `chunkSize` items; for each chunk
// it walks the whole source again and asks the filter about every message,
// but writes only the chunk's own. So a pass starts whenever the first
// message the filter heard of is asked about again, and within pass p the
// messages let through, counted from the pass's start, tell how far the
// chunk has come: the write stands at that count held between p and p + 1
// chunks. Not thread-safe.
class WritePasses {
 public:
  explicit WritePasses(int chunkSize) : chunkSize_(chunkSize > 0 ? chunkSize : 1) {}
  // One answer of the filter; the messages written so far.
  int64_t Asked(const std::wstring& folderPath, int32_t indexInFolder, bool skip);

 private:
  int64_t chunkSize_;
  bool started_ = false;
  std::wstring firstFolder_;
  int32_t firstIndex_ = 0;
  int64_t pass_ = 0;
  int64_t passed_ = 0;  // let through in this pass
};

// A write's progress as its filter hears it, from whichever thread the
// engine asks on: `total` messages are to be written.
class WriteProgress {
 public:
  WriteProgress(int stage, int total, int chunkSize, const DedupCount& count,
                std::chrono::milliseconds period = CountThrottle::kPeriod)
      : total_(total), passes_(chunkSize), throttle_(stage, count, period) {}
  void Asked(const std::wstring& folderPath, int32_t indexInFolder, bool skip);
  // The write has ended: its last count goes out.
  void Finish();

 private:
  std::mutex mutex_;
  int total_;
  WritePasses passes_;
  CountThrottle throttle_;
};

}  // namespace window
