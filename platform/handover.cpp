#include "platform/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/known_folders.h"
#include "platform/thread_start.h"

namespace platform {
namespace {

// The receive buffer. A path of 1,023 UTF-16 characters is 2,046 bytes and
// must arrive whole; anything longer than the buffer is dropped, never cut.
constexpr size_t kReceiveBufferSize = 4096;

// How long a connected client may stay silent before the server drops it and
// serves the next one: the default time-out of the Windows pipe.
constexpr int kClientIdleTimeoutMs = 5000;

// Fills `address` with `path`. False when the path does not fit sun_path.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// The effective user id of the peer of the connected socket `fd`, as the
// kernel recorded it at connect() or listen(). False when it cannot be read.
bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
    return false;
  }
  uid = cred.uid;
  return true;
}

// Returns -1 on failure with errno set.
int ConnectSocket(const sockaddr_un& address, int extraFlags) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | extraFlags, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// True when `st` is a socket file that belongs to this user.
bool IsOwnSocket(const struct stat& st) { return S_ISSOCK(st.st_mode) && st.st_uid == geteuid(); }

}  // namespace

std::string HandoverSocketPath(const std::string& name) {
  const std::string folder = RuntimeFolder();
  return folder.empty() ? std::string() : folder + "/" + name;
}

HandoverSend SendHandoverMessage(const std::string& name, std::string_view message) {
  const std::string path = HandoverSocketPath(name);
  sockaddr_un address{};
  if (!MakeAddress(path, address)) return HandoverSend::Failed;

  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? HandoverSend::NoServer : HandoverSend::Failed;
  }
  // Another user's socket (or a link or file put in its place) could collect
  // the paths we hand over.
  if (!IsOwnSocket(st)) return HandoverSend::Refused;

  const int fd = ConnectSocket(address, 0);
  if (fd < 0) {
    return (errno == ECONNREFUSED || errno == ENOENT) ? HandoverSend::NoServer
                                                      : HandoverSend::Failed;
  }
  // The file may have been replaced between lstat and connect: the listener's
  // own credentials are what count.
  uid_t peer = 0;
  if (!PeerUid(fd, peer) || peer != geteuid()) {
    close(fd);
    return HandoverSend::Refused;
  }
  const ssize_t sent = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  close(fd);
  return sent == static_cast<ssize_t>(message.size()) ? HandoverSend::Sent : HandoverSend::Failed;
}

struct HandoverServer::Impl {
  std::string path;
  dev_t socketDevice = 0;  // identity of the socket file we bound, so Stop
  ino_t socketInode = 0;   // never removes a file that replaced it
  int listenFd = -1;
  int wakeRead = -1;   // becomes readable when Stop asks the thread to end
  int wakeWrite = -1;
  Handler handler;
  std::thread thread;

  void Run();
  // Reads the messages of one accepted client until it closes, falls silent or
  // Stop is asked. False when Stop was asked.
  bool Serve(int client);
  void CloseAll();
};

void HandoverServer::Impl::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Out of descriptors or memory: the pending client stays queued and poll
      // would report it at once again, so pause instead of spinning.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        pollfd wake = {wakeRead, POLLIN, 0};
        if (poll(&wake, 1, 100) > 0) return;
      }
      continue;
    }
    const bool keepRunning = Serve(client);
    close(client);
    if (!keepRunning) return;
  }
}

bool HandoverServer::Impl::Serve(int client) {
  uid_t peer = 0;
  // Only our own user may hand paths to the window; a stranger is dropped
  // unread.
  if (!PeerUid(client, peer) || peer != geteuid()) return true;

  char buffer[kReceiveBufferSize];
  for (;;) {
    // The idle limit is kept with poll rather than SO_RCVTIMEO so that Stop
    // also ends the wait for a silent client at once.
    pollfd fds[2] = {{client, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, kClientIdleTimeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[1].revents != 0) return false;
    if (ready == 0) return true;  // silent too long

    iovec part = {buffer, sizeof(buffer)};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t received = recvmsg(client, &header, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    // Zero bytes is the peer's close, or an empty message, which ended the
    // connection on the pipe just the same.
    if (received == 0) return true;
    if ((header.msg_flags & MSG_TRUNC) != 0) continue;  // too long: drop, never cut
    handler(std::string(buffer, static_cast<size_t>(received)));
  }
}

void HandoverServer::Impl::CloseAll() {
  for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

HandoverServer::HandoverServer() : impl_(std::make_unique<Impl>()) {}

HandoverServer::~HandoverServer() { Stop(); }

bool HandoverServer::Start(const std::string& name, Handler handler) {
  Impl& s = *impl_;
  if (s.listenFd >= 0) return false;  // already running
  const std::string path = HandoverSocketPath(name);
  sockaddr_un address{};
  if (!MakeAddress(path, address)) return false;

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket of ours may be replaced; anything else is left alone.
    if (!IsOwnSocket(st)) return false;
    // Non-blocking, so that a live server with a full backlog answers EAGAIN
    // instead of making us wait.
    const int probe = ConnectSocket(address, SOCK_NONBLOCK);
    if (probe >= 0) {
      close(probe);
      return false;  // a live server listens there
    }
    if (errno != ECONNREFUSED) return false;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  } else if (errno != ENOENT) {
    return false;
  }

  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Linux gives the socket file the mode of the socket's inode (less the
  // umask), so this makes the file 0600 from the moment bind creates it,
  // without touching the process-wide umask.
  if (fchmod(fd, 0600) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return false;
  }
  // A stricter umask may have taken the write bit that connect needs.
  int wake[2];
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
      listen(fd, SOMAXCONN) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  s.path = path;
  s.socketDevice = st.st_dev;
  s.socketInode = st.st_ino;
  s.listenFd = fd;
  s.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  s.handler = std::move(handler);
  try {
    s.thread = std::thread([&s] {
      OnThreadStart();
      s.Run();
    });
  } catch (const std::system_error&) {
    s.CloseAll();
    unlink(path.c_str());
    return false;
  }
  return true;
}

void HandoverServer::Stop() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  const char wake = 1;
  while (write(s.wakeWrite, &wake, 1) < 0 && errno == EINTR) {
  }
  if (s.thread.joinable()) s.thread.join();
  s.CloseAll();
  struct stat st {};
  if (lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.socketDevice &&
      st.st_ino == s.socketInode) {
    unlink(s.path.c_str());
  }
  s.handler = nullptr;
}

}  // namespace platform
