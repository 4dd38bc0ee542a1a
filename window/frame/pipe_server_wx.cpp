/*
 * Feeds the window the paths that later starts send. Each hand-over message is decoded, and one
 * that decodes to an empty path never reaches the handler.
 */
#include "window/frame/pipe_server_wx.h"

#include "app/application.h"
#include "window/frame/received_paths.h"

namespace window {

bool PipeServerThread::Start(PathHandler onPath) {
  return server_.Start(app::kHandoverSocketName, [onPath = std::move(onPath)](const std::string& message) {
    const std::wstring path = DecodeHandoverMessage(message);
    if (!path.empty()) onPath(path);
  });
}

void PipeServerThread::Stop() { server_.Stop(); }

}  // namespace window
