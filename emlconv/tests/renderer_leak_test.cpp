// The renderer's system calls traced while it draws pages that name remote
// hosts in every way a page can: no name look-up (nothing sent to port 53)
// and no connection to any Internet address.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "emlconv/eml_convert.h"
#include "emlconv/html_references.h"
#include "emlconv/tests/run_output.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

namespace fs = std::filesystem;

std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

std::string RealWkhtmltopdf() {
  const char* bin = std::getenv("TAMBERLYN_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/bin/tools/wkhtmltopdf";
}

std::string Fixture(const std::string& name) {
  const char* source = std::getenv("TAMBERLYN_SOURCE_DIR");
  return testsupport::ReadFileBytes(std::string(source != nullptr ? source : ".") + "/emlconv/tests/pages/" + name);
}

constexpr char kTraceOptions[] = "strace -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -o ";

// The traced calls that reach the network: a connection to an IPv4 or IPv6
// address, or anything sent to port 53.
std::vector<std::string> NetworkCalls(const std::string& log) {
  std::vector<std::string> hits;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool inet = line.find("connect(") != std::string::npos &&
                      (line.find("AF_INET,") != std::string::npos || line.find("AF_INET6,") != std::string::npos);
    if (inet || line.find("htons(53)") != std::string::npos) hits.push_back(line);
  }
  return hits;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// wkhtmltopdf with the runner's options but without its namespace: what the
// rewrite alone achieves. The page as it came makes the renderer look up
// hosts (the trace sees leaks); the isolated page makes it reach nothing.
TEST(RendererLeak, RewriteAloneLooksUpNoHost) {
  testsupport::TempFolder dir("leak");
  const std::string raw = Fixture("remote_everywhere.html");
  testsupport::WriteFileBytes(dir / "raw.html", raw);
  testsupport::WriteFileBytes(dir / "isolated.html", IsolateHtmlDocument(raw, ""));
  for (const std::string name : {"raw", "isolated"}) {
    const std::string command = std::string("CUPS_SERVER=/nonexistent ") + kTraceOptions + dir / (name + ".log") +
                                " " + RealWkhtmltopdf() +
                                " --quiet --disable-javascript --disable-local-file-access --allow " + dir.path() +
                                " --proxy http://127.0.0.1:9 --load-error-handling ignore"
                                " --load-media-error-handling ignore " +
                                dir / (name + ".html") + " " + dir / (name + ".pdf") + " 2>/dev/null; true";
    testing::RunOutput(command);
  }
  EXPECT_FALSE(NetworkCalls(testsupport::ReadFileBytes(dir / "raw.log")).empty());
  EXPECT_EQ(Join(NetworkCalls(testsupport::ReadFileBytes(dir / "isolated.log"))), "");
  EXPECT_NE(testing::RunOutput("pdftotext " + dir / "isolated.pdf -").find("Visible text stays."), std::string::npos);
}

// The whole conversion, renderer traced through a wrapper: a message whose
// HTML body names hosts everywhere converts to a PDF without any of them
// being looked up or reached.
TEST(RendererLeak, ConversionReachesNoHost) {
  testsupport::TempFolder dir("leakconv");
  testsupport::WriteFileBytes(dir / "m.eml", "From: Ann <ann@x.org>\nTo: bob@x.org\nSubject: Tracked\n"
                                             "Content-Type: text/html; charset=utf-8\n\n" +
                                                 Fixture("remote_everywhere.html"));
  const std::string wrapper = dir / "traced-wkhtmltopdf";
  testsupport::WriteFileBytes(wrapper, "#!/bin/sh\nexec " + std::string(kTraceOptions) + dir / "trace.log " +
                                           RealWkhtmltopdf() + " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const EmlConvertOptions pdf{0, 0, 1};
  ASSERT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.pdf").c_str(), &pdf, W(wrapper).c_str()))
      << GetLastConvertError();
  const std::string log = testsupport::ReadFileBytes(dir / "trace.log");
  EXPECT_NE(log.find("connect("), std::string::npos) << "the trace saw nothing at all";
  EXPECT_EQ(Join(NetworkCalls(log)), "");
  const std::string text = testing::RunOutput("pdftotext " + dir / "m.pdf -");
  EXPECT_NE(text.find("Visible text stays."), std::string::npos) << text;
  EXPECT_NE(text.find("Tracked"), std::string::npos) << text;
}

}  // namespace
}  // namespace emlconv
