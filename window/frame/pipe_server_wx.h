// The window's hand-over server: receives the paths that later starts of the
// program pass on and delivers each to the window on the user-interface
// thread.
#pragma once

#include <functional>
#include <string>

#include "platform/handover.h"

namespace window {

class PipeServerThread {
 public:
  // Called on the server's own thread with each received path.
  using PathHandler = std::function<void(const std::wstring& path)>;

  // Starts listening; false when the socket could not be made.
  bool Start(PathHandler onPath);
  void Stop();

 private:
  platform::HandoverServer server_;
};

}  // namespace window
