// The picture preview control's loader: one thread that decodes the newest
// requested path. Requests while a decode runs collapse into one pending
// path; a result is handed on only when no newer request came in meanwhile.
//
// The loader's state is shared between the owner and the thread and freed by
// whichever ends last: when Stop's wait runs out while a decode is still
// running, the thread is let go with its own reference, and the hand-over is
// cut under the state's lock first, so the late result is freed by the
// thread and never reaches the (possibly destroyed) control.
//
// A decode whose result can no longer be handed on (a newer request came
// in, or Stop) is cancelled through the picture's cancel flag: the kit's
// decoders end at their next row or scan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "picture/ximage.h"

namespace window {

// One result of the loader, handed to the control.
struct PictureLoadResult {
  virtual ~PictureLoadResult() = default;
  uint32_t generation = 0;
  std::unique_ptr<picture::CxImage> picture;  // null when the decode failed
  bool success = false;
  uint16_t xDpi = 0, yDpi = 0;
};

class PictureLoader {
 public:
  // Decodes a path into a picture on the loader thread; true on success.
  using Decoder = std::function<bool(const std::wstring&, picture::CxImage&)>;
  // Hands a result to the control's thread (a queued event in the control;
  // called on the loader thread under the loader's lock).
  using Sink = std::function<void(std::unique_ptr<PictureLoadResult>)>;

  PictureLoader(Decoder decoder, Sink sink);
  ~PictureLoader();  // Stop()
  PictureLoader(const PictureLoader&) = delete;
  PictureLoader& operator=(const PictureLoader&) = delete;

  // Queues a load of `path` (replacing a pending one) and returns its
  // generation; the first request after construction or Stop starts the
  // thread.
  uint32_t Request(const std::wstring& path);

  // The generation of the newest request (1 before any).
  uint32_t Generation() const;

  // Whether a result still counts (its generation is the newest).
  bool IsCurrent(const PictureLoadResult& result) const { return result.generation == Generation(); }

  // Ends the thread: sets the stop flag, wakes it and waits at most
  // `waitMs`; a thread still decoding then is let go (see above). Nothing is
  // handed on after Stop returns.
  void Stop(int waitMs = 5000);

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
  Decoder decoder_;
  Sink sink_;
};

}  // namespace window
