// The hand-over channel between a second start of the program and the running
// window: the Windows message-mode named pipe becomes a Unix-domain
// SOCK_SEQPACKET socket in the runtime folder (mode 0600). One connection
// carries messages of UTF-16LE bytes; the client writes and closes, and the
// server never replies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The socket's path for `name` (for example "mypipe"); empty without a runtime
// folder.
std::string HandoverSocketPath(const std::string& name);

enum class HandoverSend {
  Sent,      // the message was written and the connection closed
  NoServer,  // nothing listens (yet): worth another attempt
  Refused,   // the socket is not ours (another owner, not a socket): never retried
  Failed,    // no socket address (no runtime folder, path too long) or the connection broke
};

// One attempt: connects to the socket `name`, writes `message` as one message
// and closes. The socket file must be a socket owned by this user.
HandoverSend SendHandoverMessage(const std::string& name, std::string_view message);

// The receiving side. Runs one thread that accepts a connection at a time,
// checks that the peer runs under this user's id (SO_PEERCRED), reads its
// messages with a buffer of at least 2,048 bytes until the peer closes, and
// hands each message's bytes, as received, to the handler (on the server's
// thread). A message longer than the buffer is dropped, never delivered cut; a
// client silent for 5 s is dropped.
class HandoverServer {
 public:
  using Handler = std::function<void(const std::string& message)>;

  HandoverServer();
  ~HandoverServer();  // stops the server
  HandoverServer(const HandoverServer&) = delete;
  HandoverServer& operator=(const HandoverServer&) = delete;

  // Creates and listens on the socket `name`, replacing a stale socket file of
  // ours that nobody listens on. False when the socket cannot be made or a live
  // server already listens there (or this object already runs).
  bool Start(const std::string& name, Handler handler);

  // Stops accepting, ends the thread and removes the socket file.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
