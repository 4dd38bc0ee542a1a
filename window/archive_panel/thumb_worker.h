// The thumbnail list's worker: decodes queued pictures into 120 x 95
// thumbnails on a thread of its own and hands each result to the control.
// The thread shares its state with the worker object, not with the control:
// a thread still decoding after the stop's wait finds the hand-over closed
// and drops its late result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "window/archive_panel/picture_decoder.h"
#include "window/archive_panel/thumbs_list.h"

namespace window {

inline constexpr int kThumbWidth = 120;
inline constexpr int kThumbHeight = 95;

// One decoded result; the picture is empty when the file could not be
// decoded.
struct ThumbRecord {
  ThumbResult result;
  RgbPicture picture;
};

// Makes the record of one job: decodes (JPEG reduced), fits the picture
// on a white 120 x 95 canvas and writes "%d x %d  %d Bit".
ThumbRecord MakeThumbnail(PictureDecoder& decoder, const std::wstring& path, int index, int generation,
                          const std::atomic<bool>* cancelled = nullptr);

class ThumbWorker {
 public:
  using Deliver = std::function<void(std::unique_ptr<ThumbRecord>)>;
  // `generation` is the list's; `deliver` runs on the worker thread and must
  // only queue the record for the control's thread.
  ThumbWorker(std::shared_ptr<std::atomic<int>> generation, std::shared_ptr<PictureDecoder> decoder, Deliver deliver);
  ~ThumbWorker();  // Stop()
  ThumbWorker(const ThumbWorker&) = delete;
  ThumbWorker& operator=(const ThumbWorker&) = delete;

  // Queues a job for the current generation, starting the thread when none
  // runs.
  void Queue(int index, const std::wstring& path);
  // Empties the queue (the list was cleared).
  void ClearQueue();
  // Stops the thread, waiting up to `wait`; after that the thread is left to
  // end on its own and can no longer deliver. True when it ended in time.
  bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  bool Running() const { return state_ != nullptr; }

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);
  std::shared_ptr<std::atomic<int>> generation_;
  std::shared_ptr<PictureDecoder> decoder_;
  Deliver deliver_;
  std::shared_ptr<State> state_;
};

}  // namespace window
