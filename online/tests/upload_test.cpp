// The multipart upload: exact bytes, and a loopback server that parses the
// body with Python's email package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "online/http_client.h"
#include "online/multipart.h"
#include "online/tests/loopback_server.h"
#include "online/tests/online_test_support.h"

namespace online {
namespace {

namespace fs = std::filesystem;
const std::string B = kMultipartBoundary;

MultipartPart Text(const std::string& name, const std::string& value) { return {name, value, "", "", {}}; }

MultipartPart File(const std::string& name, const std::string& fileName, const std::string& type,
                   const std::string& data) {
  return {name, "", fileName, type, std::vector<char>(data.begin(), data.end())};
}

TEST(Multipart, PartsAreWrittenByteForByte) {
  const struct {
    const char* label;
    MultipartPart part;
    std::string bytes;
  } rows[] = {
      {"text field", Text("note", "it broke\r\nagain"),
       "--" + B + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nit broke\r\nagain\r\n"},
      {"text up to its first NUL", Text("os", std::string("Linux\0junk", 10)),
       "--" + B + "\r\nContent-Disposition: form-data; name=\"os\"\r\n\r\nLinux\r\n"},
      {"file with type", File("log", "brindlewax.log", "text/plain", "line\n"),
       "--" + B +
           "\r\nContent-Disposition: form-data; name=\"log\"; filename=\"brindlewax.log\"\r\n"
           "Content-Type: text/plain\r\n\r\nline\n\r\n"},
      {"empty file", File("dump", "crash-1.dmp", "application/octet-stream", ""),
       "--" + B +
           "\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"crash-1.dmp\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n\r\n"},
      {"quote, CR and LF in names", File("a\"b", "x\"y\r\nz.dmp", "", "d"),
       "--" + B + "\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"x%22y%0D%0Az.dmp\"\r\n\r\nd\r\n"},
  };
  for (const auto& row : rows) {
    std::string body = "before";
    EXPECT_EQ(&WriteMultipartPart(body, B.c_str(), row.part), &body);
    EXPECT_EQ(body, "before" + row.bytes) << row.label;
  }
}

TEST(Multipart, BoundaryStepsAsideFromContentThatHoldsIt) {
  EXPECT_EQ(ChooseMultipartBoundary({}), B);
  EXPECT_EQ(ChooseMultipartBoundary({Text("note", "x--" + B + "y")}), B + "-1");
  EXPECT_EQ(ChooseMultipartBoundary({Text("note", B), File("dump", "d", "", B + "-1" + B + "-2")}), B + "-3");
  // What is not sent does not count: a text part's data, text after a NUL.
  EXPECT_EQ(ChooseMultipartBoundary({{"n", std::string("a\0", 2) + B, "", "", {B.begin(), B.end()}}}), B);
}

class UploadTest : public ::testing::Test {
 protected:
  bool Post(const std::vector<MultipartPart>& parts, const std::string& path = "/bxcrm/api/uploadlog.php") {
    return HttpPostMultipart(platform::Utf8ToWide(server_.Url(path)), parts, reply_, error_, L"Brindlewax test/1.4");
  }

  onlinetest::LoopbackServer server_;
  std::string reply_;
  std::wstring error_;
};

TEST_F(UploadTest, ServerReadsTheFormAsSent) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"stored"}]})");
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n--" + B + "\r\n--\r\n\n\r";  // the boundary inside a dump moves the boundary
  const std::vector<MultipartPart> parts = {
      Text("product", "Tamberlyn"),
      Text("note", "N\xC3\xBC" "chts geht\r\n--" + B + "--\r\n"),
      Text("email", ""),
      File("log", "brindlewax.log", "text/plain", "log line\n"),
      File("dump", "crash-20240101-101010.dmp", "application/octet-stream", binary),
      File("dump2", "a\"b\rc.dmp", "application/octet-stream", ""),
  };
  ASSERT_TRUE(Post(parts)) << platform::WideToUtf8(error_);
  EXPECT_EQ(error_, L"");
  EXPECT_EQ(reply_, "stored");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const onlinetest::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("User-Agent"), "Brindlewax test/1.4");
  EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=" + B + "-1");
  ASSERT_EQ(r.parts.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].name);
    EXPECT_EQ(r.parts[i].name, parts[i].name);
    if (parts[i].fileName.empty()) {
      EXPECT_FALSE(r.parts[i].filename.has_value());
      EXPECT_FALSE(r.parts[i].type.has_value());
      EXPECT_EQ(r.parts[i].data, parts[i].value);
    } else {
      EXPECT_EQ(r.parts[i].type, parts[i].contentType);
      EXPECT_EQ(r.parts[i].data, std::string(parts[i].data.begin(), parts[i].data.end()));
    }
  }
  EXPECT_EQ(r.parts[4].filename, "crash-20240101-101010.dmp");
  EXPECT_EQ(r.parts[5].filename, "a%22b%0Dc.dmp");
}

TEST_F(UploadTest, NoPartsSendOnlyTheClosingDelimiter) {
  server_.SetRoutes(R"({"/up":[{"status":302,"headers":{"Location":"/elsewhere"}}]})");
  EXPECT_TRUE(Post({}, "/up"));  // a redirect is success, and is not followed
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "--" + B + "--\r\n");
}

TEST_F(UploadTest, FailuresNameTheirCause) {
  server_.SetRoutes(R"({"/404":[{"status":404,"body":"gone"}],
                       "/500":[{"status":500}],
                       "/garbage":[{"raw":"nonsense\r\n\r\n"}],
                       "/cut":[{"raw":"HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nshort"}]})");
  const struct {
    std::string url;
    std::wstring error;
  } rows[] = {
      {server_.Url("/404"), L"HTTP 404"},
      {server_.Url("/500"), L"HTTP 500"},
      {server_.Url("/garbage"), L"Network error (1)"},  // not HTTP: read as HTTP/0.9, which is refused
      {server_.Url("/cut"), L"Network error (18)"},     // the answer ends early
      {"http://127.0.0.1:1/x", L"Network error (7)"},   // nothing listens
      {"ftp://127.0.0.1/x", L"Bad URL"},
      {"no address", L"Bad URL"},
      {"http://", L"Bad URL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    reply_ = "old";
    EXPECT_FALSE(HttpPostMultipart(platform::Utf8ToWide(row.url), {Text("a", "b")}, reply_, error_, L"agent"));
    EXPECT_EQ(error_, row.error);
  }
}

TEST_F(UploadTest, LongAnswersAndSilentServersAreBounded) {
  server_.SetRoutes(R"({"/long":[{"endless":"reply "}], "/silent":[{"delay":600}]})");
  EXPECT_TRUE(Post({Text("a", "b")}, "/long"));
  EXPECT_EQ(reply_.size(), 64u * 1024);

  // The server would answer after ten minutes. With a stall limit of a
  // second and a deadline of a minute, the exchange must end by the stall:
  // had the limit given here been lost for the default's two minutes, the
  // deadline would have ended it instead.
  UploadLimits quick;
  quick.stallTimeoutMs = 1000;
  quick.deadlineMs = 60 * 1000;
  HttpOutcome ended = HttpOutcome::kDone;
  EXPECT_FALSE(HttpPostMultipart(platform::Utf8ToWide(server_.Url("/silent")), {Text("a", "b")}, reply_, error_,
                                 L"agent", quick, &ended));
  EXPECT_EQ(error_, L"Network error (28)");
  EXPECT_EQ(ended, HttpOutcome::kStalled);
}

// A server that answers one byte every 0.2 s keeps the no-byte rule quiet
// for good; the upload still ends, and it is its deadline that ends it.
TEST_F(UploadTest, ATricklingServerEndsAtTheDeadline) {
  server_.SetRoutes(R"({"/trickle":[{"drip":[")" + std::string(300, 'x') + R"(", 0.2]}]})");
  // (A deadline of seconds: a busy machine's server may take a second to
  // send its first bytes, which the test wants to see.)
  UploadLimits limits;
  limits.stallTimeoutMs = 5000;
  limits.deadlineMs = 4000;
  HttpOutcome ended = HttpOutcome::kDone;
  EXPECT_FALSE(HttpPostMultipart(platform::Utf8ToWide(server_.Url("/trickle")), {Text("a", "b")}, reply_, error_,
                                 L"agent", limits, &ended));
  EXPECT_EQ(error_, L"Network error (28)");
  EXPECT_EQ(ended, HttpOutcome::kDeadline);
  EXPECT_GT(reply_.size(), 0u);  // it was answering all along

  HttpLimits http;
  http.stallTimeoutMs = 5000;
  http.totalTimeoutMs = 4000;
  const HttpResult result = HttpPost(server_.Url("/trickle"), "agent", http, {}, "x", [](std::string_view) { return true; });
  EXPECT_EQ(result.outcome, HttpOutcome::kDeadline);
  EXPECT_EQ(result.status, 200);

  // Without a deadline of its own, an upload's grows with what it sends.
  EXPECT_EQ(UploadDeadlineMs(0), kUploadDeadlineBaseMs);
  EXPECT_EQ(UploadDeadlineMs(size_t{42} << 20), kUploadDeadlineBaseMs + 1344000);
}

TEST(ReadFileBytes, TakesWholeRegularFilesWithinTheLimit) {
  const testsupport::TempFolder dir("read");
  testsupport::WriteFileBytes(dir / "empty", "");
  testsupport::WriteFileBytes(dir / "ten", "0123456789");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "ten", dir / "link");
  mkfifo((dir / "fifo").c_str(), 0600);
  auto read = [](const std::string& path, unsigned limit, FileLinks links = FileLinks::kFollow) {
    std::vector<char> bytes = {'x'};
    const bool ok = ReadFileBytes(platform::Utf8ToWide(path), bytes, limit, links);
    EXPECT_EQ(ok, !bytes.empty());
    return ok ? std::string(bytes.begin(), bytes.end()) : std::string("<failed>");
  };
  EXPECT_EQ(read(dir / "ten", 10), "0123456789");
  EXPECT_EQ(read(dir / "ten", 9), "<failed>");
  EXPECT_EQ(read(dir / "empty", 10), "<failed>");
  EXPECT_EQ(read(dir / "missing", 10), "<failed>");
  EXPECT_EQ(read(dir / "folder", 10), "<failed>");
  EXPECT_EQ(read(dir / "fifo", 10), "<failed>");
  EXPECT_EQ(read(dir / "link", 10), "0123456789");
  EXPECT_EQ(read(dir / "link", 10, FileLinks::kRefuse), "<failed>");

  // A file another writer holds open.
  std::ofstream writer(dir / "open", std::ios::binary);
  writer << "still writing";
  writer.flush();
  EXPECT_EQ(read(dir / "open", 100), "still writing");
}

TEST(Utf8, ConvertsBothWays) {
  EXPECT_EQ(ToUtf8(L"Gr\u00FC\u00DFe \U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(L""), "");
  EXPECT_EQ(FromUtf8("Gr\xC3\xBC\xFF", 4), L"Gr\u00FC");
  EXPECT_EQ(FromUtf8("a\xFF", 2), L"a\uFFFD");
  EXPECT_EQ(FromUtf8(nullptr, 3), L"");
  EXPECT_EQ(FromUtf8("abc", 0), L"");
  EXPECT_EQ(FromUtf8("abc", -1), L"");
}

}  // namespace
}  // namespace online
