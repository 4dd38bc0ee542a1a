// The bug report: which parts a report holds, what it sends to a loopback
// server, and the steps around the dialog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app_info.h"
#include "app/diag_log.h"
#include "online/bug_report.h"
#include "online/user_folder_scrub.h"
#include "online/tests/loopback_server.h"
#include "online/tests/online_test_support.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace online {
namespace {

namespace fs = std::filesystem;

// A log folder of the test's own, where the dumps lie too.
class BugReportTest : public ::testing::Test {
 protected:
  // Sends the application's log into the test's folder and gives it one line, so that every test
  // starts with a small log that a report can attach.
  void SetUp() override {
    app::SetLogFilePathForTesting(platform::Utf8ToWide(dir_ / "brindlewax.log"));
    testsupport::WriteFileBytes(dir_ / "brindlewax.log", "app.start\n");
  }
  // Removes the log path set in SetUp.
  void TearDown() override { app::SetLogFilePathForTesting(L""); }

  // A dump `age` hours old holding `content` (or, when `size` is given, a
  // sparse file of that size).
  std::wstring Dump(const std::string& name, int age, const std::string& content, size_t size = 0) {
    const std::string path = dir_ / name;
    testsupport::WriteFileBytes(path, content);
    // The size is set after the content is written, so a large dump costs no written data; its
    // bytes past the content read as zeros.
    if (size != 0) fs::resize_file(path, size);
    // Setting the file's time back `age` hours gives the dumps an order by age: a larger age is
    // older.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    return platform::Utf8ToWide(path);
  }

  // Six dumps, newest first: crash-1.dmp (1 hour old) to crash-6.dmp.
  std::vector<std::wstring> SixDumps() {
    std::vector<std::wstring> dumps;
    // crash-i is i hours old, so crash-1 is the newest.
    for (int i = 1; i <= 6; ++i) dumps.push_back(Dump("crash-" + std::to_string(i) + ".dmp", i, "dump " + std::to_string(i)));
    return dumps;
  }

  testsupport::TempFolder dir_{"report"};
};

// "name" or "name=filename" for each part, and the text of the text parts.
std::vector<std::string> Names(const std::vector<MultipartPart>& parts) {
  std::vector<std::string> out;
  // An empty file name marks a text part.
  for (const MultipartPart& p : parts) out.push_back(p.fileName.empty() ? p.name : p.name + "=" + p.fileName);
  return out;
}

// The text parts come first in the form in this order, so indexes 0 to 6 below stand for them.
const std::vector<std::string> kTextParts = {"product", "sku", "version", "os", "note", "email", "dumps_found"};

// The expected part names: the text parts, then `more`.
std::vector<std::string> With(std::vector<std::string> more) {
  std::vector<std::string> all = kTextParts;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_F(BugReportTest, FormHoldsTheRightPartsInOrder) {
  const std::vector<std::wstring> six = SixDumps();
  const auto form = BuildReportForm(true, six, L"N\u00FCte", L"me@x.example");
  // Of six dumps, the first (newest) and the last three (crash-4 to crash-6) are sent, and crash-2
  // and crash-3 are skipped. The log is part 7, dump part 8 and dump2 part 9.
  EXPECT_EQ(Names(form), With({"log=brindlewax.log", "dump=crash-1.dmp", "dump2=crash-4.dmp", "dump3=crash-5.dmp",
                               "dump4=crash-6.dmp"}));
  EXPECT_EQ(form[0].value, "Tamberlyn");
  EXPECT_EQ(form[1].value, platform::WideToUtf8(app::GetExeBaseName()));
  EXPECT_EQ(form[2].value, "1.4");
  // The wide note arrives as UTF-8: U+00FC becomes the two bytes C3 BC.
  EXPECT_EQ(form[4].value, "N\xC3\xBCte");
  EXPECT_EQ(form[5].value, "me@x.example");
  // dumps_found counts all six dumps offered, not the four sent.
  EXPECT_EQ(form[6].value, "6");
  EXPECT_EQ(form[7].contentType, "text/plain");
  EXPECT_EQ(std::string(form[7].data.begin(), form[7].data.end()), "app.start\n");
  EXPECT_EQ(form[9].contentType, "application/octet-stream");
  EXPECT_EQ(std::string(form[9].data.begin(), form[9].data.end()), "dump 4");

  const std::vector<std::wstring> four(six.begin(), six.begin() + 4);
  // With only four dumps, all of them are candidates and all are sent in list order.
  EXPECT_EQ(Names(BuildReportForm(true, four, L"", L"")),
            With({"log=brindlewax.log", "dump=crash-1.dmp", "dump2=crash-2.dmp", "dump3=crash-3.dmp",
                  "dump4=crash-4.dmp"}));

  // Diagnostics box cleared: neither log nor dumps, and no dump counted.
  const auto plain = BuildReportForm(false, six, L"", L"");
  EXPECT_EQ(Names(plain), kTextParts);
  // The count is 0 even though six dumps exist.
  EXPECT_EQ(plain[6].value, "0");
}

// The dumps the dialog's summary names, and the form's dump parts, agree.
void ExpectSummaryNamesTheFormsDumps(const std::vector<std::wstring>& dumps) {
  std::vector<std::string> sent;
  // A dump part is one whose name starts with "dump" and which carries a file name.
  for (const MultipartPart& p : BuildReportForm(true, dumps, L"", L"")) {
    if (p.name.rfind("dump", 0) == 0 && !p.fileName.empty()) sent.push_back(p.fileName);
  }
  const std::string summary = platform::WideToUtf8(DescribeReportContents(true, dumps));
  std::vector<std::string> named;
  // Each "crash-" in the summary is read up to the next blank, which assumes the summary writes a
  // name followed by a space, as in "crash-1.dmp (1 KB)".
  for (size_t at = summary.find("crash-"); at != std::string::npos; at = summary.find("crash-", at + 1)) {
    named.push_back(summary.substr(at, summary.find(' ', at) - at));
  }
  // The names must also match in order.
  EXPECT_EQ(named, sent) << summary;
}

TEST_F(BugReportTest, DumpsAreBoundedAndOnlyRegularFilesAreRead) {
  const size_t MiB = 1 << 20;
  const std::vector<std::wstring> twoLarge = {Dump("crash-a.dmp", 1, "", 30 * MiB), Dump("crash-b.dmp", 2, "", 30 * MiB)};
  // 30 + 30 MiB is over the 40 MiB total, so only crash-a goes.
  EXPECT_EQ(Names(BuildReportForm(true, twoLarge, L"", L"")), With({"log=brindlewax.log", "dump=crash-a.dmp"}));

  // Exactly 40 MiB in all is still sent; the next byte ends the choice.
  const std::vector<std::wstring> nearLimit = {Dump("crash-c.dmp", 1, "", 40 * MiB - 10),
                                               Dump("crash-d.dmp", 2, "0123456789"), Dump("crash-e.dmp", 3, "x"),
                                               Dump("crash-f.dmp", 4, "y")};
  const auto form = BuildReportForm(true, nearLimit, L"", L"");
  // c and d add up to exactly 40 MiB. e would add a byte, and f is not sent either, although it
  // would fit just as well: the choice stops at e instead of skipping it.
  EXPECT_EQ(Names(form), With({"log=brindlewax.log", "dump=crash-c.dmp", "dump2=crash-d.dmp"}));
  EXPECT_EQ(form.at(8).data.size(), 40 * MiB - 10);

  fs::create_directory(dir_ / "crash-folder.dmp");
  testsupport::WriteFileBytes(dir_ / "secret", "not a dump");
  // A link to a regular file is still rejected.
  fs::create_symlink(dir_ / "secret", dir_ / "crash-link.dmp");
  const std::wstring good = Dump("crash-good.dmp", 4, "good");
  const std::vector<std::wstring> odd = {platform::Utf8ToWide(dir_ / "crash-link.dmp"), Dump("crash-empty.dmp", 2, ""),
                                         platform::Utf8ToWide(dir_ / "crash-missing.dmp"), good};
  // The link, the empty file and the missing path are all rejected, and only the good dump is
  // sent.
  EXPECT_EQ(Names(BuildReportForm(true, odd, L"", L"")), With({"log=brindlewax.log", "dump=crash-good.dmp"}));
  const std::vector<std::wstring> odd2 = {platform::Utf8ToWide(dir_ / "crash-folder.dmp"),
                                          Dump("crash-huge.dmp", 3, "", 40 * MiB + 1), good};
  // A directory and a single dump over 40 MiB are rejected.
  EXPECT_EQ(Names(BuildReportForm(true, odd2, L"", L"")), With({"log=brindlewax.log", "dump=crash-good.dmp"}));
  // Five or more: the newest and the three oldest are the candidates.
  const std::vector<std::wstring> five = {good, Dump("crash-skipped.dmp", 5, "s"), odd[0], odd[1], odd[2]};
  const auto fiveForm = BuildReportForm(true, five, L"", L"");
  EXPECT_EQ(Names(fiveForm), With({"log=brindlewax.log", "dump=crash-good.dmp"}));
  // All five entries listed are counted, whether sent or not.
  EXPECT_EQ(fiveForm[6].value, "5");
  for (const auto* list : {&twoLarge, &nearLimit, &odd, &odd2, &five}) ExpectSummaryNamesTheFormsDumps(*list);
}

// The form and the dialog's summary of it agree on the log: sent and named
// only within its limit, and never through a link.
TEST_F(BugReportTest, LogIsSentAndNamedOnlyWithinItsLimit) {
  testsupport::WriteFileBytes(dir_ / "elsewhere.txt", "not the log");
  const struct {
    const char* label;
    // The negative codes are handled in the loop below instead of being used as sizes.
    long size;  // -1: no log file, -2: a link to another file
    bool sent;
  } rows[] = {{"missing", -1, false},
              {"empty", 0, false},
              {"2 MiB", 2 << 20, true},
              {"2 MiB and a byte", (2 << 20) + 1, false},
              {"a link", -2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row starts without a log file; for the link row this removes the link itself, not its
    // target.
    fs::remove(dir_ / "brindlewax.log");
    if (row.size >= 0) {
      testsupport::WriteFileBytes(dir_ / "brindlewax.log", "");
      fs::resize_file(dir_ / "brindlewax.log", static_cast<uintmax_t>(row.size));
    } else if (row.size == -2) {
      fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "brindlewax.log");
    }
    EXPECT_EQ(Names(BuildReportForm(true, {}, L"", L"")),
              row.sent ? With({"log=brindlewax.log"}) : kTextParts);
    const std::string summary = platform::WideToUtf8(DescribeReportContents(true, {}));
    // The summary names the log exactly when the form sends it.
    EXPECT_EQ(summary.find("brindlewax.log") != std::string::npos, row.sent) << summary;
  }
}

// Records the steps and plays the user.
class FakeUi : public ReportBugUi {
 public:
  // Records the request and runs the hook while the dialog is "open", then gives the scripted
  // answer and result.
  int RunReportDialog(const ReportDialogRequest& request, ReportDialogAnswer& out) override {
    requests.push_back(request);
    if (duringDialog) duringDialog();
    out = answer;
    return result;
  }
  void BeginWaitCursor() override { steps.push_back("wait"); }
  void EndWaitCursor() override { steps.push_back("done"); }
  void ShowInformation(const std::wstring& text) override { steps.push_back("info: " + platform::WideToUtf8(text)); }
  void ShowWarning(const std::wstring& text) override { steps.push_back("warning: " + platform::WideToUtf8(text)); }

  // By default the dialog is confirmed with an empty answer.
  int result = kIdOk;
  ReportDialogAnswer answer;
  std::function<void()> duringDialog;
  std::vector<ReportDialogRequest> requests;
  std::vector<std::string> steps;
};

class ReportFlowTest : public BugReportTest {
 protected:
  std::vector<std::string> DumpsLeft() const {
    std::vector<std::string> names;
    // Names are sorted so the comparison does not depend on the order the listing returns.
    for (const std::wstring& path : app::ListCrashDumps()) names.push_back(platform::WideToUtf8(GetFileNamePart(path.c_str())));
    std::sort(names.begin(), names.end());
    return names;
  }

  onlinetest::LoopbackServer server_;
  // For the fixture's lifetime the report URL points at the loopback server.
  onlinetest::ScopedMakerValue reportServer_{app::MakerValue::kReportUrl, server_.Origin()};
};

TEST_F(ReportFlowTest, SentReportSendsAndDeletesTheListedDumps) {
  // The upload path answers once with the body "ok".
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  Dump("crash-1.dmp", 2, "first dump");
  // Five bytes with a NUL, CR, LF and "--", given with an explicit length because of the NUL; they
  // must reach the server unchanged inside the multipart body.
  Dump("crash-2.dmp", 3, std::string("\0\r\n--", 5));
  FakeUi ui;
  ui.answer = {L"It crashed", L"me@x.example", true};
  // A dump written while the dialog is open was not offered and stays.
  ui.duringDialog = [this] { Dump("crash-3.dmp", 0, "new"); };
  ReportBug(ui, /*crash=*/false);

  ASSERT_EQ(ui.requests.size(), 1u);
  EXPECT_TRUE(ui.requests[0].hasDumps);
  EXPECT_FALSE(ui.requests[0].crash);
  // The wait cursor brackets the send, and the thank-you is shown before it ends.
  EXPECT_EQ(ui.steps, (std::vector<std::string>{"wait", "info: Thank you! The report has been sent.", "done"}));
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{"crash-3.dmp"});

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const onlinetest::Request& r = requests[0];
  EXPECT_EQ(r.path, "/bxcrm/api/uploadlog.php");
  EXPECT_EQ(r.Header("User-Agent"), "Brindlewax " + platform::WideToUtf8(app::GetExeBaseName()) + "/1.4");
  std::vector<std::string> names;
  for (const auto& p : r.parts) names.push_back(p.filename ? p.name + "=" + *p.filename : p.name);
  EXPECT_EQ(names, With({"log=brindlewax.log", "dump=crash-1.dmp", "dump2=crash-2.dmp"}));
  EXPECT_EQ(r.parts[4].data, "It crashed");
  // dumps_found is "2": the dump written during the dialog is not counted.
  EXPECT_EQ(r.parts[6].data, "2");
  EXPECT_EQ(r.parts[8].data, "first dump");
  EXPECT_EQ(r.parts[9].data, std::string("\0\r\n--", 5));
}

TEST_F(ReportFlowTest, UploadHoldsNoHomeFolderAndTheDialogSaysWhatGoes) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  // A home folder whose name holds a non-ASCII letter, written in UTF-8.
  const std::string home = "/home/kl\xC3\xBCnt";
  const testsupport::ScopedEnv homeVar("HOME", home);
  testsupport::WriteFileBytes(dir_ / "brindlewax.log",
                              "tovrin | pff_handover file=" + home + "/Privat/Klient M\xC3\xBCller/secret.pst\r\n");
  // A dump holds paths as UTF-8 (module list), UTF-16 and UTF-32 (stack).
  std::string dump = "module " + home + "/bin/tamberlyn|";
  // Casting to char keeps the low byte. Every character here is ASCII or U+00FC and fits in one
  // byte, so these loops write UTF-16LE and UTF-32LE.
  for (wchar_t c : std::wstring(L"/home/kl\u00FCnt/x")) dump += std::string{static_cast<char>(c), '\0'};
  for (wchar_t c : std::wstring(L"/home/kl\u00FCnt/y")) dump += std::string{static_cast<char>(c), '\0', '\0', '\0'};
  Dump("crash-1.dmp", 1, dump);
  FakeUi ui;
  ui.answer = {L"note", L"", true};
  ReportBug(ui, /*crash=*/true);

  ASSERT_EQ(ui.requests.size(), 1u);
  const std::string shown = platform::WideToUtf8(ui.requests[0].contentsWithDiagnostics);
  // Small files are shown as 1 KB.
  EXPECT_NE(shown.find("brindlewax.log (1 KB)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("crash-1.dmp (1 KB)"), std::string::npos) << shown;
  // The dialog shows the scrubbed form of the home path.
  EXPECT_NE(shown.find("%USER%"), std::string::npos) << shown;
  // The summary without diagnostics does not name the dump.
  EXPECT_EQ(platform::WideToUtf8(ui.requests[0].contentsWithout).find("crash-1.dmp"), std::string::npos);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& parts = requests[0].parts;
  // Seven text parts, the log and one dump.
  ASSERT_EQ(parts.size(), 9u);
  // Only the home prefix is replaced; the rest of the path and the CRLF stay.
  EXPECT_EQ(parts[7].data, "tovrin | pff_handover file=%USER%/Privat/Klient M\xC3\xBCller/secret.pst\r\n");
  EXPECT_EQ(parts[8].data.size(), dump.size());  // masked in place: the dump keeps its layout
  // The home path is 12 bytes in UTF-8 (U+00FC takes two), so it becomes "%USER%" (6 bytes) and
  // six '*'.
  EXPECT_EQ(parts[8].data.rfind("module %USER%******/bin/tamberlyn|", 0), 0u);
  for (const auto& part : parts) {
    EXPECT_EQ(part.data.find("kl\xC3\xBCnt"), std::string::npos) << part.name;
    // The UTF-16 and UTF-32 forms of part of the folder name must be gone as well.
    EXPECT_EQ(part.data.find(std::string("k\0l\0\xFC\0", 6)), std::string::npos) << part.name;
    EXPECT_EQ(part.data.find(std::string("k\0\0\0l\0\0\0\xFC\0", 10)), std::string::npos) << part.name;
  }
}

// Every run of `length` characters of `name`, in each spelling a process
// keeps text in.
std::vector<std::string> PiecesOf(const std::wstring& name, size_t length) {
  std::vector<std::string> pieces;
  // A name shorter than `length` gives no pieces.
  for (size_t at = 0; at + length <= name.size(); ++at) {
    const std::wstring piece = name.substr(at, length);
    pieces.push_back(platform::WideToUtf8(piece));
    pieces.push_back(platform::WideToUtf16Le(piece));
    std::string utf32;
    for (wchar_t c : piece) {
      // Writes each character as four bytes, low byte first (UTF-32LE).
      for (int shift = 0; shift < 32; shift += 8) utf32 += static_cast<char>((static_cast<uint32_t>(c) >> shift) & 0xFF);
    }
    pieces.push_back(utf32);
  }
  return pieces;
}

// The converter is killed with SIGSEGV while it works on a picture in a
// folder whose name is the user's business: the path lies in the
// converter's arguments, its parsed command line, its own strings and on
// its stack. Neither the dump nor any part of the report that sends it holds
// a piece of the folder's or the picture's name, in any spelling.
TEST_F(ReportFlowTest, AConvertersDumpAndItsReportHoldNoPieceOfThePicturesPath) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  // HOME is set inside the test's folder.
  const std::string home = dir_ / "home";
  const testsupport::ScopedEnv homeVar("HOME", home);
  // The process id makes the names differ from run to run. The Latin and CJK letters need more
  // than one byte in every encoding checked.
  const std::wstring folderName = L"Kunden B\u00FCro \u5BA2\u6237 " + std::to_wstring(getpid());
  const std::wstring pictureName = L"secret-" + std::to_wstring(getpid()) + L"-\u00E9t\u00E9.png";
  const std::string folder = home + "/Privat/" + platform::NarrowPath(folderName);
  fs::create_directories(folder);
  const std::string picture = folder + "/" + platform::NarrowPath(pictureName);
  // 8,000 x 8,000 grey pixels: 62 KB to write, 64 MB and a few seconds to
  // convert, so that the converter is caught at its work.
  platform::ProcessOptions python;
  // Allows up to 120 s to write the picture.
  python.timeoutMs = 120000;
  const platform::ProcessResult made = platform::RunProcess(
      {TAMBERLYN_PYTHON3, "-c",
       "import struct, sys, zlib\n"
       "def chunk(kind, data): return struct.pack('>I', len(data)) + kind + data + "
       "struct.pack('>I', zlib.crc32(kind + data))\n"
       "side = 8000\n"
       "rows = zlib.compress((b'\\0' * (side + 1)) * side, 6)\n"
       "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, "
       "0, 0, 0, 0)) + chunk(b'IDAT', rows) + chunk(b'IEND', b''))\n",
       picture},
      python);
  ASSERT_TRUE(made.started && made.exitCode == 0) << made.output;
  fs::create_directories(dir_ / "out");
  // The converter keeps its log and dumps beside itself.
  fs::copy_file(TAMBERLYN_EXE, dir_ / "tamberlyn");

  const std::string exe = dir_ / "tamberlyn";
  const std::string out = dir_ / "out";
  std::vector<std::string> args = {exe, "-in", picture, "-out", out, "-w", "640", "-outformat", "png"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string homeEntry = "HOME=" + home;
  std::string planted = "TAMBERLYN_PICTURE=" + picture;
  // The environment holds only HOME and a variable carrying the picture's path, so the path also
  // lies in the process environment.
  char* envp[] = {homeEntry.data(), planted.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp), 0);
  // Caught once the picture's pixels fill its memory: it has decoded into
  // them since it took the path over.
  auto residentKib = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  long kib = 0;
  // 24,000 steps of 5 ms poll for about two minutes. The loop stops at 40 MiB (40 × 1024 KiB) or
  // when the status can no longer be read.
  for (int step = 0; step < 24000 && kib >= 0 && kib < 40 * 1024; ++step) {
    kib = residentKib();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(kib, 40 * 1024) << "the converter ended before it was caught at its work";
  kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The process handles the SIGSEGV itself and exits normally with code 3, instead of dying from
  // the signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);

  const std::vector<std::wstring> dumps = app::ListCrashDumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string dump = testsupport::ReadFileBytes(platform::NarrowPath(dumps[0]));
  // A minidump starts with the signature "MDMP".
  ASSERT_EQ(dump.rfind("MDMP", 0), 0u);
  std::vector<std::string> pieces = PiecesOf(folderName, 6);
  const std::vector<std::string> more = PiecesOf(pictureName, 6);
  pieces.insert(pieces.end(), more.begin(), more.end());
  for (const std::string& piece : pieces) EXPECT_EQ(dump.find(piece), std::string::npos) << "the dump holds a piece";

  FakeUi ui;
  ui.answer = {L"The converter crashed", L"", true};
  ReportBug(ui, /*crash=*/true);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& part : requests[0].parts) names.push_back(part.name);
  // Here the names are compared without file names: the text parts, then "log" and "dump".
  EXPECT_EQ(names, With({"log", "dump"}));
  for (const auto& part : requests[0].parts) {
    for (const std::string& piece : pieces) EXPECT_EQ(part.data.find(piece), std::string::npos) << part.name;
  }
  // The raw body is checked too, which covers headers such as file names as well as part data.
  for (const std::string& piece : pieces) EXPECT_EQ(requests[0].body.find(piece), std::string::npos);
}

TEST_F(ReportFlowTest, FailedUploadKeepsTheDumpsAndNamesTheLog) {
  // The upload path answers with HTTP 500.
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"status":500}]})");
  Dump("crash-1.dmp", 2, "first dump");
  FakeUi ui;
  ReportBug(ui, /*crash=*/true);
  ASSERT_EQ(ui.steps.size(), 3u);
  // The warning gives the full path of the log so the user can send it by hand.
  EXPECT_EQ(ui.steps[1], "warning: Could not send the report (HTTP 500).\n\nYou can attach this file to an email to "
                         "support@brindlewax.example manually:\n" + (dir_ / "brindlewax.log"));
  // After a failed send the dump is kept.
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{"crash-1.dmp"});
}

TEST_F(ReportFlowTest, DiagnosticsClearedStillDeletesDumpsAfterASend) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  Dump("crash-1.dmp", 2, "first dump");
  FakeUi ui;
  // The note and email keep their default empty values.
  ui.answer.includeDiagnostics = false;
  ReportBug(ui, false);
  // The dump is deleted after the send even though it was not part of it.
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{});
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].parts.size(), kTextParts.size());
  // With diagnostics cleared, only text parts go, and dumps_found is "0".
  EXPECT_EQ(requests[0].parts[6].data, "0");
}

TEST_F(ReportFlowTest, CancelDeletesDumpsOnlyForTheCrashOffer) {
  Dump("crash-1.dmp", 2, "first dump");
  FakeUi ui;
  ui.result = kIdCancel;
  // A cancelled report that was not offered after a crash keeps the dumps.
  ReportBug(ui, /*crash=*/false);
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{"crash-1.dmp"});
  // Cancelling the offer made after a crash deletes them.
  ReportBug(ui, /*crash=*/true);
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{});
  ReportBug(ui, /*crash=*/true);  // no dumps: the dialog says so
  EXPECT_FALSE(ui.requests.back().hasDumps);
  // A cancelled dialog shows no wait cursor and no message.
  EXPECT_TRUE(ui.steps.empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ReportFlowTest, UploadStepRunsOnAnotherThreadBetweenTheDialogAndTheOutcome) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  Dump("crash-1.dmp", 2, "first dump");
  FakeUi ui;
  ui.answer = {L"note", L"", true};
  ReportUpload upload;
  // True means there is something to send; the dialog step shows no cursor or message itself.
  ASSERT_TRUE(RunReportDialogStep(ui, /*crash=*/false, upload));
  EXPECT_TRUE(ui.steps.empty());
  // The send runs on its own thread and is joined before the checks.
  std::thread([&upload] { SendReportUpload(upload); }).join();
  EXPECT_TRUE(upload.sent);
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{"crash-1.dmp"});  // only the outcome deletes
  FinishReportUpload(ui, upload);
  EXPECT_EQ(ui.steps, std::vector<std::string>{"info: Thank you! The report has been sent."});
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{});
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The dump is the last part of the upload.
  EXPECT_EQ(server_.Requests()[0].parts.back().name, "dump");

  // A declined crash offer has nothing to send and deletes at once.
  Dump("crash-2.dmp", 2, "second dump");
  ui.result = kIdCancel;
  ReportUpload declined;
  // False means nothing is to be sent; the declined crash offer has already deleted the dump.
  EXPECT_FALSE(RunReportDialogStep(ui, /*crash=*/true, declined));
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{});
}

TEST_F(ReportFlowTest, NoteOnly) {
  server_.SetRoutes(R"({"/bxcrm/api/uploadlog.php":[{"body":"ok"}]})");
  Dump("crash-1.dmp", 2, "first dump");
  // True after the loopback server answers "ok".
  EXPECT_TRUE(SendNoteOnly(L"just a note"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), kTextParts.size());
  EXPECT_EQ(requests[0].parts[4].data, "just a note");
  EXPECT_EQ(requests[0].parts[5].data, "");
  EXPECT_EQ(requests[0].parts[6].data, "0");
  // Sending a note alone leaves the dumps in place.
  EXPECT_EQ(DumpsLeft(), std::vector<std::string>{"crash-1.dmp"});
}

TEST(ReportPaths, FileNamePartAndUserFolder) {
  // A null pointer gives an empty name.
  EXPECT_EQ(GetFileNamePart(nullptr), L"");
  EXPECT_EQ(GetFileNamePart(L""), L"");
  EXPECT_EQ(GetFileNamePart(L"C:\\dumps\\crash-1.dmp"), L"crash-1.dmp");
  EXPECT_EQ(GetFileNamePart(L"/var/log/x/crash-1.dmp"), L"crash-1.dmp");
  // Both '/' and '\\' count as separators, whichever comes last.
  EXPECT_EQ(GetFileNamePart(L"a/b\\c"), L"c");
  EXPECT_EQ(GetFileNamePart(L"plain"), L"plain");
  // A trailing separator leaves no file name.
  EXPECT_EQ(GetFileNamePart(L"dir/"), L"");

  // A HOME with a trailing slash still matches the folder with or without one.
  const testsupport::ScopedEnv home("HOME", "/home/ann/");
  const struct {
    const wchar_t* path;
    std::wstring scrubbed;
  } rows[] = {
      {nullptr, L""},
      {L"", L""},
      {L"/home/ann/.local/share/x.log", L"%USER%/.local/share/x.log"},
      {L"/home/ann", L"%USER%"},
      {L"/home/anna/x.log", L"%USER%/x.log"},  // another user's folder, by the /home/ rule
      {L"/mnt/home/bob/x", L"%USER%/x"},
      {L"/home/bob", L"%USER%"},
      {L"/var/log/x.log", L"/var/log/x.log"},
  };
  for (const auto& row : rows) EXPECT_EQ(ScrubUserFolder(row.path), row.scrubbed);
  const testsupport::ScopedEnv otherHome("HOME", "/srv/users/ann");
  // A prefix of HOME matches only when a separator or the end follows it, so a longer folder name
  // stays.
  EXPECT_EQ(ScrubUserFolder(L"/srv/users/ann/x"), L"%USER%/x");
  EXPECT_EQ(ScrubUserFolder(L"/srv/users/annex/x"), L"/srv/users/annex/x");
}

TEST(ReportPaths, UserFolderInTextAndBytes) {
  const testsupport::ScopedEnv home("HOME", "/srv/ann/");
  const struct {
    std::string text;
    std::string scrubbed;
  } rows[] = {
      {"open /srv/ann/mail/a.pst failed", "open %USER%/mail/a.pst failed"},
      {"file=/srv/ann|x", "file=%USER%|x"},
      {"/srv/ann", "%USER%"},
      {"/srv/annex/a and /data/srv/ann/b", "/srv/annex/a and /data/srv/ann/b"},  // other names stay
      {"a /home/bob/x \"/home/eve\" /mnt/home/carl/y", "a %USER%/x \"%USER%\" /mnt%USER%/y"},
      {"/home/ alone", "/home/ alone"},
      {"no paths", "no paths"},
  };
  for (const auto& row : rows) EXPECT_EQ(ScrubUserFolderInText(row.text), row.scrubbed) << row.text;

  std::vector<char> bytes;
  const std::string utf8 = "[/srv/ann/x]";
  const std::string utf16("/\0s\0r\0v\0/\0a\0n\0n\0", 16);
  bytes.insert(bytes.end(), utf8.begin(), utf8.end());
  bytes.insert(bytes.end(), utf16.begin(), utf16.end());
  // Two places are masked: one in UTF-8 and one in UTF-16.
  EXPECT_EQ(MaskUserFolderInBytes(bytes), 2u);
  // The mask keeps the length: the 8 characters of HOME become "%USER%" and two '*'.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "[%USER%**/x]");
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.end()), std::string("%\0U\0S\0E\0R\0%\0*\0*\0", 16));
  const testsupport::ScopedEnv shortHome("HOME", "/r");
  std::vector<char> shortBytes = {'/', 'r', '/'};
  MaskUserFolderInBytes(shortBytes);
  // A HOME shorter than "%USER%" is masked with '*' alone, so the length stays the same.
  EXPECT_EQ(std::string(shortBytes.begin(), shortBytes.end()), "**/");
}

}  // namespace
}  // namespace online
