/*
 * Tests the engine log: the time stamp format, the cleaning of detail text, the lines handed to an
 * installed sink, the lines written to the log file, where that file is placed, and whether lines
 * from two threads stay whole. One CapturedLog for the whole file collects the sink's output. File
 * checks read the real log file and pick out their own lines by a marker unique to each test,
 * since the file keeps lines from earlier runs.
 */
#include "enginecore/engine_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginecore/tests/captured_log.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

testing::CapturedLog gSunk;

// The file lines that contain `marker`.
std::vector<std::string> LogLinesWith(const std::string& marker) {
  // The file is read whole and split on '\n', so a CR before the LF would remain at the end of a
  // line, where one test looks for it.
  std::ifstream in(platform::WideToUtf8(GetEngineLogFilePath()), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  std::istringstream split(all.str());
  while (std::getline(split, line)) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Unique across runs too: the log file outlives them, and a process id
// comes round again.
std::string Marker() {
  return "m" + std::to_string(getpid()) + "x" + std::to_string(rand()) + "t" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(EngineLog, StampHasNoLeadingZerosButTheYearsAndTwoBlanks) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 2;
  // tm_mon counts from zero and tm_year from 1900, so these fields give 2024, month 3, day 7.
  EXPECT_EQ(FormatEngineLogStamp(t), "2024-3-7 9:5:2  ");
  t.tm_year = 99 - 1900;  // year 99 keeps four digits
  EXPECT_EQ(FormatEngineLogStamp(t).substr(0, 5), "0099-");
}

TEST(EngineLog, DetailIsCleaned) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"word\r\nsecond", L"word  second"},
      {L"C:\\Mail\\Inbox\\ ", L"C:\\Mail\\Inbox"},
      {L"/mail/inbox/", L"/mail/inbox/"},
      {L" \\\r\n", L""},
      {L"a=1 b=2", L"a=1 b=2"},
  };
  // The cases show that CR and LF each become a blank, and that trailing blanks and backslashes
  // are trimmed while a trailing '/' is kept. A detail made only of such characters becomes empty.
  for (const auto& c : cases) EXPECT_EQ(SanitizeLogDetail(c.in), c.out) << platform::WideToUtf8(c.in);
}

TEST(EngineLog, SinkGetsTheTagAndTheComposedLines) {
  gSunk.Install();
  // Taking the entries right after Install discards lines left by other tests, so only this test's
  // seven calls are compared.
  gSunk.TakeTagged();
  const std::string m = Marker();
  const std::wstring wm = platform::Utf8ToWide(m);
  // The expected lines show that a null text shows as '?', and that an empty or null detail adds
  // no ' | ' part. A blank detail keeps the separator with nothing after it.
  LogEvent(nullptr, nullptr);
  LogEvent(m.c_str(), "");
  LogEvent(m.c_str(), " ");
  LogEvent(m.c_str(), "word\r\nsecond");
  LogEvent(m.c_str(), "bad\xff" "byte");
  LogEventW(wm.c_str(), L"C:\\Mail\\ ");
  LogEventW(nullptr, L"d");
  // The sink is removed before the entries are taken, so nothing more is added to gSunk while they
  // are checked or in later tests.
  SetLogSink(nullptr);
  const auto sunk = gSunk.TakeTagged();
  const std::vector<std::wstring> expected = {
      L"?", wm, wm + L" | ", wm + L" | word  second", wm + L" | bad\uFFFDbyte", wm + L" | C:\\Mail", L"? | d",
  };
  ASSERT_EQ(sunk.size(), expected.size());
  for (size_t i = 0; i < sunk.size(); ++i) {
    EXPECT_EQ(sunk[i].first, L"tovrin");
    EXPECT_EQ(sunk[i].second, expected[i]);
  }
}

TEST(EngineLog, FileLinesCarryTheStampAndEndInOneLf) {
  SetLogSink(nullptr);  // the file gets every line without a sink too
  const std::string m = Marker();
  LogEvent(m.c_str(), "key=1 other=two");
  const auto lines = LogLinesWith(m);
  ASSERT_EQ(lines.size(), 1u);
  // The pattern pins the stamp's digits, its two blanks, one blank-free word (the marker) and ' |
  // ' before the detail.
  static const std::regex kLine(R"(^\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}  \S+ \| key=1 other=two$)");
  EXPECT_TRUE(std::regex_match(lines[0], kLine)) << lines[0];
  EXPECT_EQ(lines[0].find('\r'), std::string::npos);
}

TEST(EngineLog, PathIsBesideTheProgramAndNoProbeRemains) {
  const std::wstring path = GetEngineLogFilePath();
  char exe[4096] = {};
  // /proc/self/exe gives the running program's path; readlink adds no terminator, hence the zeroed
  // buffer and the byte held back.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  folder.erase(folder.rfind('/') + 1);
  EXPECT_EQ(platform::WideToUtf8(path), folder + "tovrin.log");
  EXPECT_EQ(std::wstring(GetEngineLogPath()), path);
  struct stat st {};
  // The probe is the file used to test whether a folder can take the log; it must be gone once the
  // path is chosen.
  EXPECT_NE(lstat((folder + ".tovrin_log_probe").c_str(), &st), 0);
}

TEST(EngineLog, ResolutionFallsBackToTheDataFolder) {
  const testsupport::TempFolder baseFolder("elog");
  const std::string& base = baseFolder.path();
  ASSERT_FALSE(base.empty());
  // A writable program folder holds the log and keeps no probe.
  EXPECT_EQ(ResolveEngineLogFilePath(platform::Utf8ToWide(base)), platform::Utf8ToWide(base + "/tovrin.log"));
  struct stat st {};
  EXPECT_NE(lstat((base + "/.tovrin_log_probe").c_str(), &st), 0);
  // A planted link under the probe's name is never followed.
  const std::string victim = base + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(mkdir((base + "/linked").c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (base + "/linked/.tovrin_log_probe").c_str()), 0);
  // XDG_DATA_HOME is pointed into the test folder, so the fallback lands where the test can check
  // it and remove it.
  const testsupport::ScopedEnv dataHome("XDG_DATA_HOME", base + "/data");
  EXPECT_EQ(ResolveEngineLogFilePath(platform::Utf8ToWide(base + "/linked")),
            platform::Utf8ToWide(base + "/data/Brindlewax/Tovrin/tovrin.log"));
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
  // A folder that cannot take the probe gives the data folder, created.
  EXPECT_EQ(ResolveEngineLogFilePath(platform::Utf8ToWide(base + "/missing")),
            platform::Utf8ToWide(base + "/data/Brindlewax/Tovrin/tovrin.log"));
  // A successful stat shows that the fallback created the folder chain, not just built the path.
  EXPECT_EQ(stat((base + "/data/Brindlewax/Tovrin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(EngineLog, TwoThreadsNeverMixALine) {
  const std::string m = Marker();
  const std::string longA(300, 'a');
  const std::string longB(300, 'b');
  auto writer = [&](const std::string& fill) {
    // Each thread writes 200 lines of 300 identical letters, so any interleaving inside a line
    // gives a body that matches neither letter run.
    for (int i = 0; i < 200; ++i) LogEvent(m.c_str(), fill.c_str());
  };
  std::thread a(writer, longA);
  std::thread b(writer, longB);
  a.join();
  b.join();
  const auto lines = LogLinesWith(m);
  ASSERT_EQ(lines.size(), 400u);
  int as = 0;
  for (const std::string& line : lines) {
    // The body starts after the first ' | '; the marker contains no such text.
    const std::string tail = line.substr(line.find(" | ") + 3);
    ASSERT_TRUE(tail == longA || tail == longB) << line;
    as += tail == longA ? 1 : 0;
  }
  // Half of the 400 lines are a's, so neither thread lost or doubled a line.
  EXPECT_EQ(as, 200);
}

}  // namespace
}  // namespace tovrin
