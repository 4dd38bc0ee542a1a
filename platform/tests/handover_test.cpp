#include "platform/handover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace platform {
namespace {

constexpr char kName[] = "mypipe";

// Collects what the server hands over, from the server's thread.
class Inbox {
 public:
  HandoverServer::Handler Handler() {
    return [this](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    };
  }

  // Waits until `count` messages have arrived and returns all received so far.
  // The limit only turns a lost message into a failure instead of a hang.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

using testsupport::ScopedEnv;

std::string MakeTempFolder() { return testsupport::MakeTempFolder("pipe"); }

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A client that bypasses SendHandoverMessage: several messages per connection,
// or a connection that stays silent. -1 when the connection fails.
int ConnectRaw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A path as the second instance hands it over: UTF-16LE bytes, no terminator.
std::string PathMessage(size_t characters) {
  std::wstring path = L"/home/ünïcode/";
  path.resize(characters, L'é');
  return WideToUtf16Le(path);
}

// Each test gets a runtime folder of its own.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string SocketPath() const { return folder_ + "/" + kName; }

  const std::string folder_ = MakeTempFolder();
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", folder_};
  Inbox inbox_;  // before the server: it must outlive the server's thread
  HandoverServer server_;
};

TEST_F(HandoverTest, SocketPathLiesInRuntimeFolder) {
  EXPECT_EQ(HandoverSocketPath(kName), SocketPath());
}

TEST_F(HandoverTest, MessagesArriveWithTheirExactByteCount) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  // 15 characters, and the longest path handed over: 1,023 characters.
  const std::vector<std::string> sent = {PathMessage(15), PathMessage(1023)};
  ASSERT_EQ(sent[0].size(), 30u);
  ASSERT_EQ(sent[1].size(), 2046u);
  for (const std::string& message : sent) {
    EXPECT_EQ(SendHandoverMessage(kName, message), HandoverSend::Sent);
  }
  EXPECT_EQ(inbox_.WaitFor(2), sent);
}

TEST_F(HandoverTest, MessagesOfOneConnectionArriveOneByOneInOrder) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  const int fd = ConnectRaw(SocketPath());
  ASSERT_GE(fd, 0);
  const std::vector<std::string> sent = {"one", PathMessage(1023), "three"};
  for (const std::string& message : sent) {
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  close(fd);
  EXPECT_EQ(inbox_.WaitFor(3), sent);
}

TEST_F(HandoverTest, MessageLongerThanBufferIsDroppedNotCut) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  const int fd = ConnectRaw(SocketPath());
  ASSERT_GE(fd, 0);
  const std::string tooLong(5000, 'x');
  for (const std::string& message : {std::string("before"), tooLong, std::string("after")}) {
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  close(fd);
  EXPECT_EQ(inbox_.WaitFor(2), (std::vector<std::string>{"before", "after"}));
}

TEST_F(HandoverTest, ClientsOneAfterAnother) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back("client " + std::to_string(i));
    ASSERT_EQ(SendHandoverMessage(kName, sent.back()), HandoverSend::Sent);
  }
  EXPECT_EQ(inbox_.WaitFor(sent.size()), sent);
}

TEST_F(HandoverTest, SilentClientDoesNotBlockTheNextOne) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  const int silent = ConnectRaw(SocketPath());
  ASSERT_GE(silent, 0);
  // Served once the silent client's time-out has passed.
  EXPECT_EQ(SendHandoverMessage(kName, "next"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"next"});
  close(silent);
}

TEST_F(HandoverTest, NothingListening) {
  EXPECT_EQ(SendHandoverMessage(kName, "x"), HandoverSend::NoServer);

  // A socket file of ours that nobody listens on (its server gone).
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  const sockaddr_un address = AddressOf(SocketPath());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
  EXPECT_EQ(SendHandoverMessage(kName, "x"), HandoverSend::NoServer);
}

TEST_F(HandoverTest, SocketFileIsPrivate) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  struct stat st {};
  ASSERT_EQ(lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HandoverTest, FileOrLinkInPlaceOfSocketIsRefused) {
  // A link to a live server of ours under another name is refused too: the
  // client never follows a link.
  ASSERT_TRUE(server_.Start("real", inbox_.Handler()));
  ASSERT_EQ(symlink((folder_ + "/real").c_str(), SocketPath().c_str()), 0);
  EXPECT_EQ(SendHandoverMessage(kName, "x"), HandoverSend::Refused);

  std::filesystem::remove(SocketPath());
  std::ofstream(SocketPath()) << "a file";
  EXPECT_EQ(SendHandoverMessage(kName, "x"), HandoverSend::Refused);

  // Nor does a server replace what is not its socket.
  HandoverServer other;
  EXPECT_FALSE(other.Start(kName, inbox_.Handler()));
  EXPECT_TRUE(std::filesystem::is_regular_file(SocketPath()));

  EXPECT_EQ(SendHandoverMessage("real", "y"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"y"});
}

TEST_F(HandoverTest, SecondServerOnSameNameFailsAndLeavesFirstRunning) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  Inbox otherInbox;
  HandoverServer second;
  EXPECT_FALSE(second.Start(kName, otherInbox.Handler()));
  EXPECT_FALSE(server_.Start(kName, inbox_.Handler())) << "already running";

  EXPECT_EQ(SendHandoverMessage(kName, "to the first"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"to the first"});
}

TEST_F(HandoverTest, StaleSocketOfKilledServerIsReplaced) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    HandoverServer server;
    const char ok = server.Start(kName, [](const std::string&) {}) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(ok, 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::is_socket(SocketPath()));

  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  EXPECT_EQ(SendHandoverMessage(kName, "after"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"after"});
}

TEST_F(HandoverTest, StartAfterStop) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  server_.Stop();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath())));
  EXPECT_EQ(SendHandoverMessage(kName, "lost"), HandoverSend::NoServer);

  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  EXPECT_EQ(SendHandoverMessage(kName, "again"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"again"});
}

// The checks against other users need a second user id: as root, a forked
// child can become "nobody".
constexpr uid_t kNobody = 65534;

class HandoverStrangerTest : public HandoverTest {
 protected:
  void SetUp() override {
    HandoverTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  }

  // Runs `body` in a forked child under the id of "nobody"; returns the
  // child's pid. The child ends with `body`'s result.
  template <typename Body>
  static pid_t AsNobody(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      _exit(body());
    }
    return pid;
  }

  static int ExitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(HandoverStrangerTest, ServerDropsAnotherUsersMessage) {
  ASSERT_TRUE(server_.Start(kName, inbox_.Handler()));
  // Open the way for the stranger, so that only the server's own check stands
  // between it and the handler.
  ASSERT_EQ(chmod(folder_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  const std::string path = SocketPath();
  const pid_t child = AsNobody([&] {
    const int fd = ConnectRaw(path);
    if (fd < 0) return 1;
    // The send may fail: the server can have dropped us already.
    (void)!send(fd, "stranger", 8, MSG_NOSIGNAL);
    close(fd);
    return 0;
  });
  const int code = ExitCode(child);
  if (code == 1) GTEST_SKIP() << "the runtime folder is out of reach of another user";
  ASSERT_EQ(code, 0);

  // Connections are served in order, so the stranger's came first.
  EXPECT_EQ(SendHandoverMessage(kName, "ours"), HandoverSend::Sent);
  EXPECT_EQ(inbox_.WaitFor(1), std::vector<std::string>{"ours"});
}

TEST_F(HandoverStrangerTest, ClientRefusesAnotherUsersServer) {
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string path = SocketPath();
  const pid_t child = AsNobody([&] {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = AddressOf(path);
    const char ok = (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     listen(fd, 8) == 0)
                        ? 1
                        : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    return 0;
  });
  char ok = 0;
  const bool gotAnswer = read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  close(ready[1]);
  if (gotAnswer && ok == 1) {
    // The file passes as ours; only the listener's credentials give it away.
    ASSERT_EQ(lchown(path.c_str(), geteuid(), getegid()), 0);
    EXPECT_EQ(SendHandoverMessage(kName, "secret"), HandoverSend::Refused);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!gotAnswer || ok != 1) GTEST_SKIP() << "another user cannot listen in the runtime folder";
}

}  // namespace
}  // namespace platform
