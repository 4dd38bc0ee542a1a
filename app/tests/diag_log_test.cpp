/*
 * Checks the diagnostic log writer end to end by pointing it at a file in a temporary folder and
 * reading back the raw bytes. Each fixture test redirects the log path in SetUp and restores the
 * clock and path in TearDown, so tests do not leak settings into each other. The tests cover the
 * exact line layout with its leading byte order mark and CRLF endings, message truncation,
 * size-based rotation, whole lines under concurrent writers, the signal-handler writer, silent
 * failure on an unwritable path, log path resolution, localized text fallback and the OS version
 * string.
 */
#include "app/diag_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace app {

namespace {

std::string ReadAll(const std::string& path) { return testsupport::ReadFileBytes(path); }

// Stands in for the local clock so the golden line is predictable; tm_mon counts from zero and
// tm_year from 1900, so month 2 prints as 03.
bool FixedClock(struct tm* out) {
  *out = {};
  out->tm_year = 2024 - 1900;
  out->tm_mon = 2;
  out->tm_mday = 7;
  out->tm_hour = 9;
  out->tm_min = 5;
  out->tm_sec = 2;
  return true;
}

// Each test writes its own log file.
class DiagLog : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/brindlewax.log";
    SetLogFilePathForTesting(platform::Utf8ToWide(path_));
  }
  void TearDown() override {
    SetLogClockForTesting(nullptr);
    SetLogFilePathForTesting(L"");
  }
  const testsupport::TempFolder folder_{"log"};
  const std::string& dir_ = folder_.path();
  std::string path_;
};

TEST_F(DiagLog, GoldenLineWithByteOrderMarkAndCrLf) {
  SetLogClockForTesting(FixedClock);
  WriteLogLineF(L"app.start", "lang=%s cmdline=%d", "English", 0);
  // Null key and null message still produce a line, with both fields empty, as the second expected
  // line shows.
  WriteLogLine(nullptr, nullptr);
  EXPECT_EQ(ReadAll(path_),
            "\xEF\xBB\xBF"
            "2024-03-07 09:05:02 | app_tests " TAMBERLYN_VERSION_TEXT " | app.start | lang=English cmdline=0\r\n"
            "2024-03-07 09:05:02 | app_tests " TAMBERLYN_VERSION_TEXT " |  | \r\n");
}

TEST_F(DiagLog, FormattedMessageIsCutTo1023Characters) {
  // A 5000-character argument must come out as exactly 1023 characters before the CRLF.
  WriteLogLineF(L"k", "%s", std::string(5000, 'x').c_str());
  WriteLogLineF(L"k", nullptr);  // writes nothing
  const std::string text = ReadAll(path_);
  EXPECT_NE(text.find("| k | " + std::string(1023, 'x') + "\r\n"), std::string::npos);
  // One newline proves the null-format call added no line at all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(DiagLog, RotatesOnlyAboveOneMebibyte) {
  // The first size sits exactly at the 1048576-byte limit and must not rotate; one byte more must.
  for (const size_t size : {size_t{1048576}, size_t{1048577}}) {
    SCOPED_TRACE(size);
    // Clears the previous iteration's rotated file so the stat below reflects only this write.
    std::remove((path_ + ".1").c_str());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
    WriteLogLine(L"k", L"next");
    struct stat st {};
    const bool rotated = stat((path_ + ".1").c_str(), &st) == 0;
    EXPECT_EQ(rotated, size > 1048576);
    const std::string text = ReadAll(path_);
    if (rotated) {
      // The rotated file holds the old bytes untouched, so the new line went only to the fresh
      // file.
      EXPECT_EQ(st.st_size, static_cast<off_t>(size));
      EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");  // the new file starts afresh
      EXPECT_LT(text.size(), 200u);
    } else {
      EXPECT_GT(text.size(), size);
    }
  }
}

TEST_F(DiagLog, ConcurrentWritersNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteLogLineF(L"thread", "t=%d i=%d %s", t, i, std::string(100, static_cast<char>('a' + t)).c_str());
    });
  }
  for (auto& th : threads) th.join();
  // Drops the three-byte byte order mark so getline sees only log lines.
  std::istringstream in(ReadAll(path_).substr(3));
  // The backreference demands 100 copies of one letter from a to h, so a line broken by another
  // thread's bytes cannot match; getline leaves the trailing carriage return in place.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| app_tests 1\.4 \| thread \| t=(\d) i=\d+ ([a-h])\2{99}\r)");
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(count, 8 * 200);
}

TEST_F(DiagLog, SignalSafeLineMatchesTheFormat) {
  ASSERT_TRUE(WriteLogLineFromSignal("crash", "kind=abort"));
  const std::string text = ReadAll(path_);
  EXPECT_TRUE(std::regex_match(text, std::regex("\xEF\xBB\xBF\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                "\\| app_tests 1\\.4 \\| crash \\| kind=abort\r\n")))
      << text;
  // Its local time agrees with the ordinary writer's.
  WriteLogLine(L"crash", L"kind=abort");
  const std::string both = ReadAll(path_).substr(3);
  // The first 13 characters cover the date and hour, which both writers must render alike.
  EXPECT_EQ(both.substr(0, 13), both.substr(both.find('\n') + 1, 13));
}

TEST_F(DiagLog, UnwritableLogLosesTheLineQuietly) {
  SetLogFilePathForTesting(platform::Utf8ToWide(dir_ + "/missing-folder/brindlewax.log"));
  WriteLogLine(L"k", L"lost");
  struct stat st {};
  // The writer must not create the missing folder to save the line.
  EXPECT_NE(stat((dir_ + "/missing-folder").c_str(), &st), 0);
  // The folder is reported with a trailing separator even though it does not exist.
  EXPECT_EQ(GetLogFolder(), platform::Utf8ToWide(dir_ + "/missing-folder/"));
}

TEST(DiagLogPath, BesideTheExecutableElseTheRoamingFolder) {
  const testsupport::TempFolder exeDirFolder("log");
  const std::string& exeDir = exeDirFolder.path();
  const testsupport::TempFolder roamingFolder("log");
  const std::string& roaming = roamingFolder.path();
  // A usable executable folder wins, and the log file is created there empty.
  EXPECT_EQ(ResolveLogFilePath(exeDir, roaming, "tamberlyn"), exeDir + "/brindlewax.log");
  struct stat st {};
  EXPECT_EQ(stat((exeDir + "/brindlewax.log").c_str(), &st), 0);  // created empty
  EXPECT_EQ(st.st_size, 0);

  // When the executable folder is missing, the path falls back under the roaming folder, and the
  // product subfolders are created.
  EXPECT_EQ(ResolveLogFilePath(exeDir + "/gone", roaming, "tamberlyn"),
            roaming + "/Brindlewax/tamberlyn/brindlewax.log");
  EXPECT_EQ(stat((roaming + "/Brindlewax/tamberlyn").c_str(), &st), 0);
  // An empty product name becomes Product.
  EXPECT_EQ(ResolveLogFilePath("", roaming, ""), roaming + "/Brindlewax/Product/brindlewax.log");
  // Without any usable folder the result is empty.
  EXPECT_EQ(ResolveLogFilePath("", "", "x"), "");
  // A path past 259 characters turns logging off instead of using a cut name.
  EXPECT_EQ(ResolveLogFilePath("", roaming + "/" + std::string(250, 'd'), "x"), "");
}

TEST(DiagLogText, LocalizedTextFallsBackToEnglish) {
  // An unknown key returns the supplied English text unchanged.
  EXPECT_EQ(GetLocalizedText(L"NO_SUCH_KEY_ANYWHERE", L"English text"), L"English text");
}

TEST(DiagLogText, OsVersionText) {
  const std::wstring text = GetOsVersionText();
  // The text must end in a build part followed by the architecture in parentheses.
  EXPECT_TRUE(std::regex_match(platform::WideToUtf8(text), std::regex(".* build .+ \\(x86\\)")))
      << platform::WideToUtf8(text);
}

}  // namespace

}  // namespace app
