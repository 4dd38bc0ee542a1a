// The HTTP client and HttpGetText against real loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/maker_config.h"
#include "online/http_client.h"
#include "online/multipart.h"
#include "online/promo.h"
#include "online/tests/loopback_server.h"
#include "online/tests/online_test_support.h"
#include "online/text_fetch.h"
#include "online/transfer_limits.h"
#include "online/version_check.h"
#include "platform/known_folders.h"

namespace online {
namespace {

using onlinetest::Hex;
using onlinetest::LoopbackServer;

// Short limits, so that the time-out cases end quickly; the rule they test is
// the same at 10 s.
TextFetchLimits QuickLimits() {
  TextFetchLimits limits;
  limits.attemptTimeoutMs = 1000;
  return limits;
}

struct BodyCase {
  const char* label;
  std::string body;
  std::wstring expected;
};

TEST(HttpGetText, ReadsBodiesLineByLine) {
  const std::string longA(8190, 'a');
  const std::vector<BodyCase> cases = {
      {"version and line break", "1.5\n", L"1.5"},
      {"blanks and empty lines around", "\n \t 2.0  \r\n\r\n\n", L"2.0"},
      {"lines joined by single line feeds", "a\r\nb\r\n\r\nc\r", L"a\nb\n\nc"},
      {"carriage return inside a line", "ab\rcd", L"abcd"},
      {"5,000-byte line keeps 4,096", std::string(5000, 'x'), std::wstring(4096, L'x')},
      {"9,000-byte line reads as two", longA + std::string(810, 'b') + "\nend",
       std::wstring(4096, L'a') + L"\n" + std::wstring(810, L'b') + L"\nend"},
      {"character at the cut is not split", std::string(4095, 'a') + "\xC3\xA9" + "z",
       std::wstring(4095, L'a')},
      {"NUL ends the line's text", std::string("ab\0cd\nef", 8), L"ab\nef"},
      {"invalid UTF-8", "a\xFF" "b\xC3", L"a\uFFFDb\uFFFD"},
      {"UTF-8 text", "Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
      {"empty body", "", L""},
  };
  LoopbackServer server;
  std::string routes = "{";
  for (size_t i = 0; i < cases.size(); ++i) {
    routes += (i ? "," : "") + std::string("\"/c") + std::to_string(i) + "\":[{\"body_hex\":\"" +
              Hex(cases[i].body) + "\"}]";
  }
  server.SetRoutes(routes + "}");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(HttpGetText(platform::Utf8ToWide(server.Url("/c" + std::to_string(i)))), cases[i].expected);
  }
  EXPECT_EQ(server.Requests().front().Header("User-Agent"), TextFetchUserAgent());
}

TEST(HttpGetText, FailingAnswersGiveEmptyTextWithinTheLimits) {
  struct FailCase {
    const char* label;
    std::string route;
    int requests;  // attempts that reach the server
  };
  const std::vector<FailCase> cases = {
      {"404 page", R"([{"status":404,"body":"<!DOCTYPE html>"}])", 3},
      {"500 error page", R"([{"status":500,"body":"2.0"}])", 3},
      {"2 MiB body", R"([{"repeat":["0123456789abcdef",131072]}])", 3},
      {"endless body", R"([{"endless":"1.5\n"}])", 3},
      {"slow drip", R"([{"drip":["2.0 and more",0.7]}])", 3},
      {"silence", R"([{"delay":8,"body":"2.0"}])", 3},
      {"garbage status line", R"([{"raw":"SPAM 42 whatever\r\n\r\n2.0"}])", 3},
      {"redirect to file://", R"([{"status":302,"headers":{"Location":"file:///etc/hostname"}}])", 3},
      {"redirect loop", R"([{"status":302,"headers":{"Location":"/c8"}}])", 3 * 6},
  };
  LoopbackServer server;
  std::string routes = "{";
  for (size_t i = 0; i < cases.size(); ++i) routes += (i ? ",\"/c" : "\"/c") + std::to_string(i) + "\":" + cases[i].route;
  server.SetRoutes(routes + "}");
  size_t seen = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    // The slow answers come whole after some 8 s, within the default limit
    // of 10 s but far past the second given here: an empty text after three
    // attempts says each attempt ended at the limit given, however busy the
    // machine.
    EXPECT_EQ(HttpGetText(platform::Utf8ToWide(server.Url("/c" + std::to_string(i))), QuickLimits()), L"");
    const size_t now = server.Requests().size();
    EXPECT_EQ(now - seen, static_cast<size_t>(cases[i].requests));
    seen = now;
  }
}

TEST(HttpGetText, StopsAfterTheFirstSuccessfulAttemptAndFollowsRedirects) {
  LoopbackServer server;
  server.SetRoutes(R"({"/flaky":[{"status":503},{"raw":"nonsense"},{"body":"1.6"}],
                       "/moved":[{"status":301,"headers":{"Location":"/target"}}],
                       "/target":[{"body":"moved here"}]})");
  EXPECT_EQ(HttpGetText(platform::Utf8ToWide(server.Url("/flaky"))), L"1.6");
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(HttpGetText(platform::Utf8ToWide(server.Url("/moved"))), L"moved here");
  EXPECT_EQ(server.Requests().size(), 5u);
}

TEST(HttpGetText, NoServerGivesEmptyText) {
  int port = 0;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  EXPECT_EQ(HttpGetText(L"http://127.0.0.1:" + std::to_wstring(port) + L"/x"), L"");
  EXPECT_EQ(HttpGetText(L"ftp://127.0.0.1/x"), L"");
  EXPECT_EQ(HttpGetText(L"not an address"), L"");
}

TEST(HttpGetText, ChecksCertificates) {
  const testsupport::TempFolder dir("certs");
  const onlinetest::Certificates certs = onlinetest::MakeCertificates(dir.path());
  LoopbackServer good(certs.serverCert, certs.serverKey);
  LoopbackServer wrongHost(certs.wrongHostCert, certs.wrongHostKey);
  good.SetRoutes(R"({"/v":[{"body":"2.5"}]})");
  wrongHost.SetRoutes(R"({"/v":[{"body":"2.5"}]})");
  const std::wstring goodUrl = platform::Utf8ToWide(good.Url("/v", /*tls=*/true));
  const std::wstring wrongUrl = platform::Utf8ToWide(wrongHost.Url("/v", /*tls=*/true));

  // The system's store does not know the test CA.
  EXPECT_EQ(HttpGetText(goodUrl), L"");
  onlinetest::ScopedTestCa ca(certs.caFile);
  EXPECT_EQ(HttpGetText(goodUrl), L"2.5");
  EXPECT_EQ(HttpGetText(wrongUrl), L"");
  EXPECT_EQ(good.Requests().size(), 1u);
  EXPECT_EQ(wrongHost.Requests().size(), 0u);
}

TEST(HttpGetText, HttpsNeverFollowsARedirectToHttp) {
  const testsupport::TempFolder dir("certs");
  const onlinetest::Certificates certs = onlinetest::MakeCertificates(dir.path());
  onlinetest::ScopedTestCa ca(certs.caFile);
  LoopbackServer tls(certs.serverCert, certs.serverKey);
  LoopbackServer plain;
  plain.SetRoutes(R"({"/v":[{"body":"9.9"}]})");
  tls.SetRoutes(R"({"/down":[{"status":302,"headers":{"Location":")" + plain.Url("/v") + R"("}}],
                    "/up":[{"status":302,"headers":{"Location":"/v"}}],
                    "/v":[{"body":"2.5"}]})");
  EXPECT_EQ(HttpGetText(platform::Utf8ToWide(tls.Url("/down", /*tls=*/true))), L"");
  EXPECT_TRUE(plain.Requests().empty());
  // A redirect that stays on https is still followed, and http may move up to https.
  EXPECT_EQ(HttpGetText(platform::Utf8ToWide(tls.Url("/up", /*tls=*/true))), L"2.5");
  plain.SetRoutes(R"({"/v":[{"status":302,"headers":{"Location":")" + tls.Url("/v", true) + R"("}}]})");
  EXPECT_EQ(HttpGetText(platform::Utf8ToWide(plain.Url("/v"))), L"2.5");
}

TEST(HttpClient, CancelFlagEndsATransferAtOnce) {
  LoopbackServer server;
  // The answer would end the transfer after ten minutes: the outcome says
  // the cancel ended it (waiting for the answer would end it as done).
  server.SetRoutes(R"({"/slow":[{"delay":600,"body":"x"}]})");
  std::atomic<bool> cancel{false};
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  HttpResult result;
  {
    ScopedTransferCancel scope(&cancel);
    result = HttpGet(server.Url("/slow"), "agent", HttpLimits{}, nullptr);
    // Later fetches on this thread do not even start.
    EXPECT_EQ(HttpGetText(platform::Utf8ToWide(server.Url("/slow"))), L"");
  }
  stopper.join();
  EXPECT_EQ(result.outcome, HttpOutcome::kCancelled);
  // (The first may not have reached it either when the machine is busy.)
  EXPECT_LE(server.Requests().size(), 1u) << "a fetch after the cancel reached the server";
  EXPECT_FALSE(TransferCancelledOnThisThread());
}

// The process's resident memory (`key`: "VmRSS", or "VmHWM" for its peak)
// in KiB; 0 when it cannot be read.
long MemoryKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Starts the peak of resident memory afresh (VmHWM), so that a step's own
// peak can be read after it.
bool ResetMemoryPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A server that ends a chunked body and then sends trailer lines without
// end: every transfer ends past its header limit, as failed, and the
// process's memory stays where it was (before the limit, 60 MB a second
// went into libcurl's list of headers until the transfer's deadline).
TEST(HttpClient, EndlessTrailersEndEveryTransferAtTheHeaderLimit) {
  ASSERT_TRUE(ResetMemoryPeak()) << "the kernel gives no peak of resident memory to start afresh";
  const testsupport::TempFolder tmp("trailers");
  const testsupport::ScopedEnv tmpEnv("TMPDIR", tmp.path());
  LoopbackServer server;
  const std::string line = "X-Trailer: " + std::string(200, 't');
  server.SetRoutes(R"({"/ver":[{"trailers":["2.0",")" + line + R"("]}],
      "/actions/promos.php":[{"body":"9|a|b|)" + server.Url("/pic.png") + R"(|c"}],
      "/pic.png":[{"trailers":["GIF89a",")" + line + R"("]}],
      "/report":[{"trailers":["ok",")" + line + R"("]}],
      "/plain":[{"trailers":["body",")" + line + R"("]}]})");
  const onlinetest::ScopedMakerValue versionPage(app::MakerValue::kUpdateUrl, server.Url("/ver"));
  const onlinetest::ScopedMakerValue promoServer(app::MakerValue::kPromoUrl, server.Origin());
  // Within a few MB of where each step started: the server sends some
  // hundred MB a second, so a transfer not ended at the limit passes this
  // within a second of its deadline's many.
  constexpr long kMostGrowthKib = 8 * 1024;
  auto withinMemory = [&](const char* step, const std::function<void()>& run) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(ResetMemoryPeak());
    const long before = MemoryKib("VmRSS");
    run();
    const long peak = MemoryKib("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, kMostGrowthKib) << "KiB before " << before << ", peak " << peak;
  };

  // The client first, with a deadline of seconds: without the limit the
  // services below would each take their full time (minutes for the
  // picture) and gigabytes, so the test ends here then.
  HttpResult result;
  withinMemory("the client", [&] {
    HttpLimits limits;
    limits.totalTimeoutMs = 5000;
    result = HttpGet(server.Url("/plain"), "agent", limits, nullptr);
  });
  ASSERT_EQ(result.outcome, HttpOutcome::kTooLarge);
  EXPECT_EQ(result.status, 200);
  EXPECT_LE(result.headerBytes, kHeaderMaxBytes);
  EXPECT_GT(result.headerBytes, kHeaderMaxBytes - line.size() - 2);
  withinMemory("the update check", [&] { EXPECT_EQ(FetchLatestVersion(), L""); });
  EXPECT_EQ(server.Requests().size(), 1u + kTextAttempts);
  withinMemory("a promotion picture", [&] {
    CPromo promo;
    EXPECT_FALSE(promo.Download());
    EXPECT_FALSE(std::filesystem::exists(platform::WideToUtf8(promo.imagePath)));
  });
  withinMemory("the report's reply", [&] {
    std::string reply;
    std::wstring error;
    HttpOutcome ended = HttpOutcome::kDone;
    EXPECT_FALSE(HttpPostMultipart(platform::Utf8ToWide(server.Url("/report")), {{"a", "b", "", "", {}}}, reply, error,
                                   L"agent", UploadLimits{}, &ended));
    EXPECT_EQ(ended, HttpOutcome::kTooLarge);
    EXPECT_EQ(error, L"Network error (23)");  // CURLE_WRITE_ERROR: the header callback refused
  });
}

}  // namespace
}  // namespace online
