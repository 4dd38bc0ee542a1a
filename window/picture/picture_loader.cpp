#include "window/picture/picture_loader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace window {

struct PictureLoader::State {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable finished;
  std::wstring pending;
  bool requested = false;
  bool stop = false;
  bool done = false;
  uint32_t generation = 1;
  // Set (under `lock`) when the running decode's result can no longer be
  // handed on, a newer request or Stop: the kit's decoders read it as they
  // work, so the decode ends early instead of running on to the end.
  std::atomic<bool> superseded{false};
  Decoder decoder;
  Sink sink;  // cleared by Stop, under `lock`
};

PictureLoader::PictureLoader(Decoder decoder, Sink sink)
    : state_(std::make_shared<State>()), decoder_(std::move(decoder)), sink_(std::move(sink)) {}

PictureLoader::~PictureLoader() { Stop(); }

uint32_t PictureLoader::Generation() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->generation;
}

uint32_t PictureLoader::Request(const std::wstring& path) {
  if (!thread_.joinable()) {
    // A fresh state for each thread: a thread let go by Stop keeps the old one.
    auto fresh = std::make_shared<State>();
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      fresh->generation = state_->generation;
    }
    fresh->decoder = decoder_;
    fresh->sink = sink_;
    state_ = fresh;
    thread_ = std::thread(&PictureLoader::Run, state_);
  }
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->pending = path;
  state_->requested = true;
  const uint32_t generation = ++state_->generation;
  state_->superseded = true;
  state_->wake.notify_one();
  return generation;
}

void PictureLoader::Run(std::shared_ptr<State> state) {
  for (;;) {
    std::wstring path;
    uint32_t generation = 0;
    {
      std::unique_lock<std::mutex> guard(state->lock);
      state->wake.wait(guard, [&] { return state->requested || state->stop; });
      if (state->stop) break;
      state->requested = false;
      path = state->pending;
      generation = state->generation;
      state->superseded = false;
    }
    if (path.empty()) continue;
    auto result = std::make_unique<PictureLoadResult>();
    result->generation = generation;
    result->picture = std::make_unique<picture::CxImage>();
    result->picture->SetCancelFlag(&state->superseded);
    bool ok = false;
    try {
      ok = state->decoder && state->decoder(path, *result->picture) && result->picture->IsValid();
    } catch (...) {
      ok = false;
    }
    // The flag lives with the state; the picture may outlive it.
    result->picture->SetCancelFlag(nullptr);
    if (ok) {
      result->success = true;
      result->xDpi = static_cast<uint16_t>(result->picture->GetXDPI());
      result->yDpi = static_cast<uint16_t>(result->picture->GetYDPI());
    } else {
      result->picture.reset();
    }
    std::lock_guard<std::mutex> guard(state->lock);
    // Stale or stopping: the result dies here, with the thread's reference.
    if (!state->stop && state->generation == generation && state->sink) state->sink(std::move(result));
  }
  std::lock_guard<std::mutex> guard(state->lock);
  state->done = true;
  state->finished.notify_all();
}

void PictureLoader::Stop(int waitMs) {
  if (!thread_.joinable()) return;
  bool finished;
  {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->stop = true;
    state_->superseded = true;
    state_->sink = nullptr;
    state_->wake.notify_one();
    finished = state_->finished.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return state_->done; });
  }
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace window
