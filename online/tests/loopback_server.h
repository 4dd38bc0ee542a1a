// Test helpers of the online services: a scripted HTTP or HTTPS server on
// 127.0.0.1 (loopback_server.py, run with python3) that records every request,
// and certificates made with openssl for it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/tests/test_support.h"

extern char** environ;

namespace onlinetest {

namespace fs = std::filesystem;

// One recorded request.
struct Request {
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> type;
    std::string data;
  };
  std::string method;
  std::string path;  // with its query
  std::map<std::string, std::string> headers;
  std::string body;
  std::vector<Part> parts;  // of a multipart/form-data body, as the email package read it

  // An exact-case lookup; a header that is absent and one sent with an empty value both give an
  // empty string.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Certificates for the HTTPS tests: a test CA, a server certificate it signed
// for 127.0.0.1, and one it signed for another host name.
struct Certificates {
  std::string caFile;
  std::string serverCert, serverKey;
  std::string wrongHostCert, wrongHostKey;
};

// Prepends "openssl" and runs it with a 60 s limit. A process that did not start or exited nonzero
// throws with its output, so a failed certificate step ends the test's setup.
inline void RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.timeoutMs = 60000;
  const platform::ProcessResult result = platform::RunProcess(argv, options);
  if (!result.started || result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.output);
}

// Every key is EC P-256 with -nodes, so the key files are unencrypted and the server can load them
// without a passphrase. The CA is self-signed by "req -x509", and all certificates last two days.
inline Certificates MakeCertificates(const std::string& dir) {
  Certificates c;
  c.caFile = dir + "/ca.pem";
  const std::string caKey = dir + "/ca.key";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509", "-days", "2", "-subj", "/CN=Loopback Test CA", "-keyout", caKey,
                                 "-out", c.caFile};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  RunOpenssl(ca);
  // Writes a subjectAltName extension file, makes a key and a request with CN set to the stem,
  // then has the CA sign it. -CAcreateserial creates the serial file on the first signing, and the
  // second signing uses it.
  auto issue = [&](const std::string& stem, const std::string& altName, std::string& cert, std::string& key) {
    key = dir + "/" + stem + ".key";
    cert = dir + "/" + stem + ".pem";
    const std::string csr = dir + "/" + stem + ".csr";
    const std::string ext = dir + "/" + stem + ".ext";
    testsupport::WriteFileBytes(ext, "subjectAltName=" + altName + "\n");
    std::vector<std::string> request = {"req", "-new", "-subj", "/CN=" + stem, "-keyout", key, "-out", csr};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    RunOpenssl(request);
    RunOpenssl({"x509", "-req", "-in", csr, "-CA", c.caFile, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
                "-extfile", ext, "-out", cert});
  };
  issue("server", "IP:127.0.0.1", c.serverCert, c.serverKey);
  issue("wronghost", "DNS:wrong-host.example", c.wrongHostCert, c.wrongHostKey);
  return c;
}

class LoopbackServer {
 public:
  // Starts the server; with a certificate and key it speaks HTTPS.
  explicit LoopbackServer(const std::string& cert = {}, const std::string& key = {}) : dir_("loopback") {
    // Arguments are the interpreter, the script, and the shared folder, then the certificate and
    // key when HTTPS is wanted.
    std::vector<std::string> args = {TAMBERLYN_PYTHON3, std::string(TAMBERLYN_SOURCE_ROOT) +
                                                            "/online/tests/loopback_server.py",
                                     dir_.path()};
    if (!cert.empty()) {
      args.push_back(cert);
      args.push_back(key);
    }
    std::vector<char*> argv;
    // The char pointers point into the strings of args, so args must stay unchanged until
    // posix_spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the python3 setting must be a usable path. Passing
    // environ gives the child this process's environment.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start python3");
    }
    // Polls every 20 ms for up to 20 s; if the port file has not appeared by then, this throws.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir_ / "port")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("loopback server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stoi skips leading blanks and stops at the first non-digit, so a trailing newline in the
    // file does no harm.
    port_ = std::stoi(testsupport::ReadFileBytes(dir_ / "port"));
  }

  // SIGKILL, then waitpid to reap the child so it does not stay behind as a zombie.
  ~LoopbackServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Origin(bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string Url(const std::string& path, bool tls = false) const { return Origin(tls) + path; }

  // Replaces the answers (JSON, see loopback_server.py).
  void SetRoutes(const std::string& json) {
    // Written under another name and then renamed over routes.json, so the script never reads a
    // half-written file.
    testsupport::WriteFileBytes(dir_ / "routes.tmp", json);
    fs::rename(dir_ / "routes.tmp", dir_ / "routes.json");
  }

  // The requests recorded so far, in arrival order.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    // Folders are numbered from 1. Reading stops at the first missing number, so later folders
    // past a gap are not read.
    for (int n = 1;; ++n) {
      const fs::path folder = fs::path(dir_.path()) / "requests" / std::to_string(n);
      if (!fs::exists(folder)) break;
      Request r;
      r.method = testsupport::ReadFileBytes(folder / "method");
      r.path = testsupport::ReadFileBytes(folder / "path");
      r.body = testsupport::ReadFileBytes(folder / "body");
      const std::string headers = testsupport::ReadFileBytes(folder / "headers");
      size_t start = 0;
      while (start < headers.size()) {
        // One "Name: value" per line. Lines without ": " are skipped, a final line without a
        // newline still counts, and a repeated name keeps its last value.
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 1;
      }
      // Parts are numbered from 0, and the .bin file of each index decides whether that part
      // exists. The filename and type stay unset when their files are absent.
      for (int i = 0; fs::exists(folder / ("part-" + std::to_string(i) + ".bin")); ++i) {
        const std::string stem = (folder / ("part-" + std::to_string(i))).string();
        Request::Part part;
        part.name = testsupport::ReadFileBytes(stem + ".name");
        if (fs::exists(stem + ".filename")) part.filename = testsupport::ReadFileBytes(stem + ".filename");
        if (fs::exists(stem + ".type")) part.type = testsupport::ReadFileBytes(stem + ".type");
        part.data = testsupport::ReadFileBytes(stem + ".bin");
        r.parts.push_back(std::move(part));
      }
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  // Declared first, so it is built before the constructor body hands its path to the script.
  testsupport::TempFolder dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace onlinetest
