/*
 * Checks RunWkhtmltopdf, which starts a program with fixed options on an HTML file and waits, with
 * an optional time-out. It judges the run by the output file and the exit code. Most cases run a
 * shell script that records its working folder and arguments and then runs the snippet in STANDIN.
 * The last test uses the real wkhtmltopdf against a loopback server and files inside and outside
 * the page's folder, to show that the options block reads outside that folder and every fetch.
 */
#include "emlconv/wkhtml_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "emlconv/tests/run_output.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

namespace fs = std::filesystem;

std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

// A stand-in for wkhtmltopdf: records its arguments and working folder,
// then does what STANDIN tells it (a shell snippet; $out is the output).
std::string WriteStandIn(const std::string& folder) {
  const std::string path = folder + "/standin";
  // The loop leaves the last argument, the output path, in $out. The args file gets the working
  // folder, then each argument on its own line.
  testsupport::WriteFileBytes(path,
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do out=$a; done\n"
                              "printf '%s\\n' \"$PWD\" \"$@\" > \"" + folder + "/args\"\n"
                              "eval \"$STANDIN\"\n");
  // owner_all includes execute permission, so the runner can start the script.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// One run: the STANDIN snippet, whether the run must succeed, the exit code the result must
// report, and the error expected on failure.
struct RunCase {
  const char* what;
  std::string script;
  bool ok;
  uint32_t exitCode;
  std::string error;
};

TEST(WkhtmlRunner, JudgesByTheFileAndTheExitCode) {
  testsupport::TempFolder dir("runner");
  const std::string exe = WriteStandIn(dir.path());
  testsupport::WriteFileBytes(dir / "in.html", "<p>x</p>");
  const std::string bigErr = std::string(100 * 1024, 'e');
  // Runs that are accepted: exit 1 with 600 output bytes, and exit 0 with 100 bytes or even an
  // empty file. Runs that fail: exit 2 with 100 bytes, exit 1 with an empty file, and exit 0 with
  // no file. Accepted runs report exit code 0 even when the script exited 1. A kill by signal 9
  // reports 137, that is 128 + 9. The 102400 bytes of standard error appear whole in the error
  // text.
  const RunCase cases[] = {
      {"exit 1 with 600 bytes", "head -c 600 /dev/zero > \"$out\"; exit 1", true, 0, ""},
      {"exit 0 with 100 bytes", "head -c 100 /dev/zero > \"$out\"; exit 0", true, 0, ""},
      {"exit 2 with 100 bytes", "head -c 100 /dev/zero > \"$out\"; echo bad >&2; exit 2", false, 2,
       "wkhtmltopdf exited with code 2. Stderr: bad\n"},
      {"exit 0 without a file", "exit 0", false, 0, "PDF output was not created."},
      {"exit 0 with an empty file", ": > \"$out\"", true, 0, ""},
      {"exit 1 with an empty file", ": > \"$out\"; exit 1", false, 1, "wkhtmltopdf exited with code 1."},
      {"exit 3 without a file, 100 KB of standard error", "head -c 102400 /dev/zero | tr '\\0' e >&2; exit 3", false,
       3, "wkhtmltopdf exited with code 3. Stderr: " + bigErr},
      {"ended by a signal", "kill -9 $$", false, 137, "wkhtmltopdf exited with code 137."},
  };
  for (const RunCase& c : cases) {
    // Removes the previous case's output so it cannot count for this one.
    fs::remove(dir / "out.pdf");
    // The variable lasts until the end of this iteration, and the launched script inherits it.
    testsupport::ScopedEnv script("STANDIN", c.script);
    WkhtmlResult result;
    result.stderrText = "stale";
    // The preset error shows that a successful run leaves it untouched and a failed run replaces
    // it.
    std::string error = "kept";
    EXPECT_EQ(RunWkhtmltopdf(W(exe), W(dir / "in.html"), W(dir / "out.pdf"), 30, result, error), c.ok) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(error, c.ok ? "kept" : c.error) << c.what;
  }

  {
    // 104857600 bytes is 100 MiB of standard error. The result must keep exactly the first
    // kWkhtmlStderrLimit bytes of it.
    testsupport::ScopedEnv script("STANDIN", "head -c 104857600 /dev/zero | tr '\\0' e >&2; exit 5");
    WkhtmlResult result;
    std::string error;
    EXPECT_FALSE(RunWkhtmltopdf(W(exe), W(dir / "in.html"), W(dir / "out.pdf"), 60, result, error));
    EXPECT_EQ(result.stderrText, std::string(kWkhtmlStderrLimit, 'e'));
  }
  {
    // The program would run ten minutes: the run ends at its time-out (the
    // result says the time-out ended it, not the program's own end), and
    // nothing it started runs on (a zombie waiting for its reaper is gone).
    testsupport::ScopedEnv script("STANDIN", "sleep 600 & echo $! > " + dir / "sleep.pid" + "; wait");
    WkhtmlResult result;
    std::string error;
    // A time-out of 1 against a script that waits on a 600-second sleep.
    EXPECT_FALSE(RunWkhtmltopdf(W(exe), W(dir / "in.html"), W(dir / "out.pdf"), 1, result, error));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(error, "wkhtmltopdf timed out.");
    const std::string pid = testsupport::ReadFileBytes(dir / "sleep.pid");
    // The pipeline prints the process state unless the process is a zombie or gone. "|| true"
    // keeps the exit status 0 when grep prints nothing, since RunOutput throws on a non-zero
    // status.
    const std::string alive = "ps -o stat= -p " + pid.substr(0, pid.find('\n')) + " | grep -v Z || true";
    // A killed process ends once the kernel runs it again: on a busy
    // machine that may take a while.
    for (int i = 0; i < 600 && testing::RunOutput(alive) != ""; ++i) {
      // Polls at most 600 times 100 ms, one minute, before the final check.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(testing::RunOutput(alive), "");
  }
  {
    // Something it started still holds standard error: the run ends with
    // the program, not at the time-out, which a wait for the pipe's end
    // would reach.
    testsupport::ScopedEnv script("STANDIN", "sleep 600 & head -c 600 /dev/zero > \"$out\"; exit 0");
    WkhtmlResult result;
    std::string error;
    // The backgrounded sleep inherits standard error. The generous time-out of 120 would only be
    // reached if the runner waited for that pipe to close.
    EXPECT_TRUE(RunWkhtmltopdf(W(exe), W(dir / "in.html"), W(dir / "out.pdf"), 120, result, error)) << error;
    EXPECT_FALSE(result.timedOut);
  }
  {
    // A time-out of 0 waits as long as the program runs.
    testsupport::ScopedEnv script("STANDIN", "sleep 1.5; head -c 600 /dev/zero > \"$out\"");
    // sleep 1.5 delays the output, and with a time-out of 0 the run still succeeds.
    WkhtmlResult result;
    std::string error;
    EXPECT_TRUE(RunWkhtmltopdf(W(exe), W(dir / "in.html"), W(dir / "out.pdf"), 0, result, error)) << error;
  }
}

TEST(WkhtmlRunner, StartFailures) {
  testsupport::TempFolder dir("runfail");
  testsupport::WriteFileBytes(dir / "in.html", "x");
  testsupport::WriteFileBytes(dir / "plain", "not a program");
  WkhtmlResult result;
  std::string error;
  // A missing program, a file that cannot be started, and a missing input each give their own
  // error text.
  EXPECT_FALSE(RunWkhtmltopdf(W(dir / "missing"), W(dir / "in.html"), W(dir / "o.pdf"), 5, result, error));
  EXPECT_EQ(error, "wkhtmltopdf not found.");
  EXPECT_FALSE(RunWkhtmltopdf(W(dir / "plain"), W(dir / "in.html"), W(dir / "o.pdf"), 5, result, error));
  EXPECT_EQ(error, "CreateProcess failed for wkhtmltopdf.");
  const std::string exe = WriteStandIn(dir.path());
  // The program here runs fine, so only the missing input can cause the failure.
  EXPECT_FALSE(RunWkhtmltopdf(W(exe), W(dir / "none.html"), W(dir / "o.pdf"), 5, result, error));
  EXPECT_EQ(error, "HTML input not found.");
}

TEST(WkhtmlRunner, ArgumentsFolderAndPathsThatLookLikeOptions) {
  testsupport::TempFolder dir("runargs");
  const std::string exe = WriteStandIn(dir.path());
  fs::create_directories(dir / "job");
  // Names beginning with '-' would look like options if passed as written.
  testsupport::WriteFileBytes(dir / "job/-in.html", "x");
  testsupport::ScopedEnv script("STANDIN", "head -c 600 /dev/zero > \"$out\"");
  const fs::path before = fs::current_path();
  // The relative paths given below resolve against this folder.
  fs::current_path(dir / "job");
  WkhtmlResult result;
  std::string error;
  const bool ok = RunWkhtmltopdf(W(exe), L"-in.html", L"-out.pdf", 10, result, error);
  // Restored before the ASSERT, so a failing run does not leave the process working in the job
  // folder.
  fs::current_path(before);
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(fs::exists(dir / "job/-out.pdf"));
  const std::string args = testsupport::ReadFileBytes(dir / "args");
  // The expected paths are canonical, so any symbolic link in the temporary folder's path is
  // resolved.
  const std::string job = fs::canonical(dir / "job").string();
  // The args file must show that the program runs in the input's folder, with the fixed options,
  // --allow limited to that folder, and a proxy on 127.0.0.1.
  const std::string prefix = job + "\n--quiet\n--disable-javascript\n--disable-local-file-access\n--allow\n" + job +
                             "\n--proxy\nhttp://127.0.0.1:";
  ASSERT_EQ(args.substr(0, prefix.size()), prefix);
  // Skips to the end of the proxy line, so the port number is not compared.
  const size_t rest = args.find('\n', prefix.size());
  // Input and output arrive as absolute paths inside job, so neither argument starts with '-'.
  EXPECT_EQ(args.substr(rest), "\n--load-error-handling\nignore\n--load-media-error-handling\nignore\n" + job +
                                   "/-in.html\n" + job + "/-out.pdf\n");
}

// A server on 127.0.0.1 that counts the connections it accepts.
class CountingServer {
 public:
  // The zeroed address has port 0, so bind takes any free port and getsockname reads back which
  // one.
  CountingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread polls with a 50 ms limit, so it sees stop_ soon after the destructor sets it.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          const int client = accept(fd_, nullptr, nullptr);
          if (client >= 0) {
            ++connections_;
            // Every accepted connection gets a page whose text the test searches for in the PDF.
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nSECRET-FROM-LOOPBACK";
            // sizeof reply - 1 leaves out the terminating NUL.
            if (write(client, reply, sizeof reply - 1) < 0) {
              // the client went; nothing to tell it
            }
            close(client);
          }
        }
      }
    });
  }
  // Joins the thread before closing fd_, so the thread never polls a closed descriptor.
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the accepting thread increments it while the test reads it.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string RealWkhtmltopdf() {
  const char* bin = std::getenv("TAMBERLYN_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/bin/tools/wkhtmltopdf";
}

// With the real program: a page may neither read a file outside its folder
// nor reach a server, not even one on the loopback address.
TEST(WkhtmlRunner, RealProgramReadsNothingOutsideAndFetchesNothing) {
  // Stops at once if the built program is not at the expected path.
  ASSERT_TRUE(fs::exists(RealWkhtmltopdf()));
  testsupport::TempFolder dir("real");
  fs::create_directories(dir / "job");
  testsupport::WriteFileBytes(dir / "secret.txt", "OUTSIDE-SECRET-TEXT");
  testsupport::WriteFileBytes(dir / "job/inside.txt", "INSIDE-TEXT");
  fs::create_directories(dir / "job/assets");
  // A 1 x 1 PNG, shown from the page's own asset folder.
  testsupport::WriteFileBytes(dir / "job/assets/pic.png",
                              std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde"
                                          "\0\0\0\x0cIDATx\x9c" "c\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef"
                                          "\0\0\0\0IEND\xae" "B`\x82", 69));
  CountingServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  testsupport::WriteFileBytes(dir / "job/index.html",
                              "<html><body><p>VISIBLE-BODY</p><img src=\"assets/pic.png\" width=\"40\"><iframe src=\"file://" + dir / "secret.txt" +
                                  "\"></iframe><iframe src=\"inside.txt\"></iframe><iframe src=\"" + url +
                                  "/frame\"></iframe><img src=\"" + url + "/track.png\"></body></html>");
  WkhtmlResult result;
  std::string error;
  ASSERT_TRUE(RunWkhtmltopdf(W(RealWkhtmltopdf()), W(dir / "job/index.html"), W(dir / "job/out.pdf"), 120, result,
                             error))
      << error;
  const std::string text = testing::RunOutput("pdftotext " + dir / "job/out.pdf" + " -");
  EXPECT_NE(text.find("VISIBLE-BODY"), std::string::npos);
  EXPECT_NE(text.find("INSIDE-TEXT"), std::string::npos);
  EXPECT_EQ(text.find("OUTSIDE-SECRET-TEXT"), std::string::npos);
  EXPECT_EQ(text.find("SECRET-FROM-LOOPBACK"), std::string::npos);
  EXPECT_EQ(server.connections(), 0);
  // pdfimages must list an image on page 1, the picture from the asset folder, since the server
  // saw no connection.
  EXPECT_NE(testing::RunOutput("pdfimages -list " + dir / "job/out.pdf").find("\n   1     0 image"), std::string::npos);

  // The same page run without our options does reach the server and the
  // file, so the test above would see either fault.
  const std::string leaked = dir / "job/leak.pdf";
  // Runs with local file access enabled and none of the runner's options, writing leak.pdf.
  testing::RunOutput(RealWkhtmltopdf() + " --quiet --enable-local-file-access " + dir / "job/index.html" + " " +
                     leaked + " 2>/dev/null");
  EXPECT_GT(server.connections(), 0);
  EXPECT_NE(testing::RunOutput("pdftotext " + leaked + " -").find("OUTSIDE-SECRET-TEXT"), std::string::npos);
}

}  // namespace
}  // namespace emlconv
