/*
 * Runs thumbnail decoding on one detached thread per worker. Queue creates the shared State on
 * first use and appends jobs stamped with the current generation; Run takes them in order, skips
 * those from an older generation, builds each record with MakeThumbnail and hands it to the
 * deliver callback under the state's mutex. Stop sets the stop and cancel flags, empties the
 * callback and the queue, waits on the promise Run fulfils when it leaves, then drops its
 * reference, while a late thread keeps the state through its own copy.
 */
#include "window/archive_panel/thumb_worker.h"

#include <cstdio>
#include <future>
#include <system_error>
#include <thread>

namespace window {

struct ThumbWorker::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<ThumbResult> jobs;  // path, index and generation
  bool stop = false;
  // Set with `stop`: the decode under way ends at its next row or scan.
  std::atomic<bool> cancelled{false};
  ThumbWorker::Deliver deliver;  // emptied by Stop, under the mutex
  std::shared_ptr<std::atomic<int>> generation;
  std::shared_ptr<PictureDecoder> decoder;
  std::promise<void> ended;
};

ThumbRecord MakeThumbnail(PictureDecoder& decoder, const std::wstring& path, int index, int generation,
                          const std::atomic<bool>* cancelled) {
  ThumbRecord record;
  record.result.path = path;
  record.result.index = index;
  record.result.generation = generation;
  const int format = decoder.FormatOf(path);
  RgbPicture picture;
  // A format of 0 means no decode: the record keeps its path, index and generation with no info;
  // format 3 asks for the reduced decode.
  if (format != 0 && decoder.Decode(path, /*reduced=*/format == 3, picture, cancelled) && picture.Valid()) {
    wchar_t info[96];
    // swprintf cuts the text to 96 wide characters.
    std::swprintf(info, 96, L"%d x %d  %d Bit", picture.width, picture.height, picture.bitsPerPixel);
    record.result.info = info;
    record.picture = ThumbnailOnCanvas(picture, kThumbWidth, kThumbHeight, 0xFFFFFF);
    record.result.hasPicture = record.picture.Valid();
  }
  return record;
}

ThumbWorker::ThumbWorker(std::shared_ptr<std::atomic<int>> generation, std::shared_ptr<PictureDecoder> decoder,
                         Deliver deliver)
    : generation_(std::move(generation)), decoder_(std::move(decoder)), deliver_(std::move(deliver)) {}

ThumbWorker::~ThumbWorker() { Stop(); }

void ThumbWorker::Queue(int index, const std::wstring& path) {
  // If creating the thread throws, state_ stays empty and this job is lost; the next Queue tries
  // to start a thread again.
  if (state_ == nullptr) {
    auto state = std::make_shared<State>();
    state->deliver = deliver_;
    state->generation = generation_;
    state->decoder = decoder_;
    std::thread worker;
    try {
      worker = std::thread(&ThumbWorker::Run, state);
    } catch (const std::system_error&) {
      return;  // no thread: the picture stays without its thumbnail
    }
    // Detached: Stop waits on the promise, not on a join.
    worker.detach();
    state_ = std::move(state);
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ThumbResult job;
    job.path = path;
    job.index = index;
    // Stamped with the generation at queue time, which Run compares later.
    job.generation = generation_->load();
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

void ThumbWorker::Run(std::shared_ptr<State> state) {
  for (;;) {
    ThumbResult job;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
      if (state->stop) break;
      job = state->jobs.front();
      state->jobs.pop_front();
    }
    // Job number increments make old jobs fall through without decoding.
    if (job.generation != state->generation->load()) continue;  // the list was cleared since
    // Decoded without the lock, so Queue and Stop are not held up.
    auto record = std::make_unique<ThumbRecord>(MakeThumbnail(*state->decoder, job.path, job.index, job.generation, &state->cancelled));
    std::lock_guard<std::mutex> lock(state->mutex);
    // Delivering under the mutex means that once Stop has cleared the callback no delivery can
    // begin, and one under way finishes before Stop goes on.
    if (state->stop || !state->deliver) break;
    state->deliver(std::move(record));
  }
  // Reached on every exit, which readies Stop's future.
  state->ended.set_value();
}

void ThumbWorker::ClearQueue() {
  if (state_ == nullptr) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A job already being decoded is still delivered.
  state_->jobs.clear();
}

bool ThumbWorker::Stop(std::chrono::milliseconds wait) {
  if (state_ == nullptr) return true;
  // A promise gives one future, and state_ is reset below, so a second Stop returns true at once.
  std::future<void> ended = state_->ended.get_future();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->cancelled = true;
    state_->deliver = nullptr;  // from now on nothing reaches the control
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  const bool inTime = ended.wait_for(wait) == std::future_status::ready;
  // The next Queue builds a fresh State and thread.
  state_.reset();  // a late thread keeps the state alive on its own
  return inTime;
}

}  // namespace window
