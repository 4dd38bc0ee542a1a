#include "archive/pdf_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/attachment_extract.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/message_collection.h"
#include "archive/tests/folder_chain_manifest.h"
#include "archive/tests/test_support_archive.h"
#include "emlconv/wkhtml_runner.h"
#include "enginecore/engine_folders.h"
#include "enginecore/pdf_renderer.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;
const std::string kTika = kFixtures + "/tika__testPST_2014.pst";

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

testing::CapturedLog gLog;

// Standard output of a command the test composes from its own paths.
std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// pdftotext's words joined by single blanks, so a subject that wrapped
// across lines is still found whole.
std::string PdfText(const fs::path& pdf) {
  const std::string raw = CommandOutput("pdftotext '" + pdf.string() + "' -");
  std::string out;
  for (const char c : raw) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == '\f';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

int PdfPages(const fs::path& pdf) {
  const std::string info = CommandOutput("pdfinfo '" + pdf.string() + "'");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string RealWkhtmltopdf() {
  const char* bin = std::getenv("TAMBERLYN_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/bin/tools/wkhtmltopdf";
}

// The job folders the export leaves in the engine's temporary folder.
std::vector<std::string> WorkFolders() {
  std::vector<std::string> found;
  const std::string base = U8(GetEngineTempBase());
  if (base.empty() || !fs::exists(base)) return found;
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pst_pdf_", 0) == 0 || name.rfind("pst_merge", 0) == 0) found.push_back(name);
  }
  return found;
}

// Every regular file below `root`, by its path relative to `root`.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = testsupport::ReadFileBytes(entry.path());
  }
  return out;
}

// The subjects of an archive's rows, in row order.
std::vector<std::string> Subjects(const std::string& pst) {
  PstArchive archive;
  std::string error;
  EXPECT_TRUE(archive.Open(W(pst).c_str(), error, false)) << error;
  std::vector<std::string> subjects;
  for (const PstMessageInfo& row : archive.messages) subjects.push_back(row.subject);
  return subjects;
}

class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.Clear();
    gLog.Install();
  }
  testsupport::TempFolder dir_{"pdfexport"};
};

TEST(PdfExportNames, UniqueNamesWithinOneJob) {
  ExportNameSet names;
  const std::pair<std::string, std::string> cases[] = {
      {"Report", "Report"},     {"Report", "Report_2"}, {" Report\t", "Report_3"}, {"", "email1"},
      {"email2", "email2"},     {"  ", "email3"},       {"a/b:c", "a_b_c"},        {"..", "__"},
      {"Report_2", "Report_2_2"}, {"", "email4"},
  };
  // "Report_2" is taken by the second Report, so the subject Report_2 gets a
  // number of its own; "email2" given out for a subject is skipped by the
  // nameless counter.
  for (const auto& [subject, expected] : cases) EXPECT_EQ(U8(UniqueOutputName(names, subject)), expected) << subject;
}

TEST(PdfExportNames, FolderSelectionTakesSubfoldersNotSiblings) {
  PstFolderInfo folder;
  struct Case {
    std::wstring path;
    std::vector<std::wstring> selected;
    bool expected;
  };
  const Case cases[] = {
      {L"Top\\Inbox", {L"top\\inbox"}, true},
      {L"Top\\Inbox", {L"TOP/INBOX"}, true},
      {L"Top\\Inbox\\Projects\\2024", {L"Top/Inbox"}, true},
      {L"Top\\Inbox2", {L"Top\\Inbox"}, false},
      {L"Top\\Inboxes\\x", {L"Top\\Inbox"}, false},
      {L"Top", {L"Top\\Inbox"}, false},
      {L"Top\\Sent", {L"Top\\Inbox", L"top\\sent"}, true},
      {L"Top\\Sent", {}, false},
  };
  for (const Case& c : cases) {
    folder.path = c.path;
    EXPECT_EQ(FolderIsSelected(folder, c.selected), c.expected) << U8(c.path);
  }
}

TEST_F(PdfExport, FailuresBeforeAnyMessage) {
  const std::wstring out = W(dir_ / "out");
  PstExportOptions html;
  html.outputKind = kExportHtml;
  const std::vector<std::wstring> nowhere = {L"No such folder"};
  PstExportOptions filtered = html;
  filtered.selectedFolders = &nowhere;
  // An archive that does not open: the open's own text.
  const std::string damaged = kFixtures + "/pstreader__truncated-in-header.bin";
  std::string openError;
  {
    PstArchive probe;
    ASSERT_FALSE(probe.Open(W(damaged).c_str(), openError, false));
    ASSERT_FALSE(openError.empty());
  }
  struct Case {
    std::string pst;
    std::wstring output;
    const PstExportOptions* options;
    std::string error;
  };
  const Case cases[] = {
      {"", out, &html, kErrExportPathEmpty},
      {kTika, L"", &html, kErrExportOutputEmpty},
      {damaged, out, &html, openError},
      {kTika, out, &filtered, kErrExportNoSelectedMessages},
      {kFixtures + "/outlook-pst-rs__Empty.pst", out, &html, kErrExportNoMessages},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ConvertPstToPdf(W(c.pst).c_str(), c.output.c_str(), c.options)) << c.pst;
    EXPECT_EQ(GetLastEngineError(), c.error) << c.pst;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  PstArchive closed;
  const std::vector<int32_t> one = {0};
  PstExportOptions listed = html;
  listed.messageList = &one;
  EXPECT_FALSE(ConvertArchiveMessages(closed, out.c_str(), &listed));
  EXPECT_EQ(GetLastEngineError(), std::string(kErrExportArchiveNotOpen));
  PstArchive open;
  std::string error;
  ASSERT_TRUE(open.Open(W(kTika).c_str(), error, false)) << error;
  EXPECT_FALSE(ConvertArchiveMessages(open, out.c_str(), &html));
  EXPECT_EQ(GetLastEngineError(), std::string(kErrExportNothingToExport));
}

// Without any renderer the light kinds still write; a PDF job fails before
// it reads a single message.
TEST_F(PdfExport, LightKindsNeedNoRenderer) {
  testsupport::ScopedEnv none(kWkhtmltopdfEnv, nullptr);
  ASSERT_TRUE(FindWkhtmltopdf().empty());
  const std::vector<std::string> subjects = Subjects(kTika);
  ASSERT_EQ(subjects.size(), 6u);

  int calls = 0;
  PstExportOptions pdf;
  pdf.progress = [](void* data, int32_t, int32_t) { ++*static_cast<int*>(data); };
  pdf.userData = &calls;
  EXPECT_FALSE(ConvertPstToPdf(W(kTika).c_str(), W(dir_ / "pdf").c_str(), &pdf));
  EXPECT_EQ(GetLastEngineError(), std::string(kErrExportNoWkhtmltopdf));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(gLog.LinesWith("convert_start").empty());
  EXPECT_FALSE(fs::exists(dir_ / "pdf"));

  for (const int32_t kind : {kExportHtml, kExportText}) {
    PstExportOptions options;
    options.outputKind = kind;
    options.flatOutput = true;
    const fs::path out = dir_ / (kind == kExportHtml ? "html" : "text");
    ASSERT_TRUE(ConvertPstToPdf(W(kTika).c_str(), W(out).c_str(), &options)) << GetLastEngineError();
    EXPECT_EQ(GetLastExportCount(), 6);
    const std::map<std::string, std::string> files = FilesBelow(out);
    EXPECT_EQ(files.size(), 6u);
    for (const std::string& subject : subjects) {
      const std::string name = U8(SanitizeFileName(W(subject))) + (kind == kExportHtml ? ".html" : ".txt");
      ASSERT_EQ(files.count(name), 1u) << name;
      const std::string& bytes = files.at(name);
      EXPECT_EQ(bytes.find("<html") != std::string::npos || bytes.find("<HTML") != std::string::npos,
                kind == kExportHtml)
          << name;
      if (kind == kExportText) {
        EXPECT_NE(bytes.find("Subject:"), std::string::npos) << name;
      }
    }
  }
  EXPECT_FALSE(gLog.LinesWith("convert_done | ok=6 tried=6").empty());
}

TEST_F(PdfExport, ListEntriesOutsideTheRowsAreNotTried) {
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(kTika).c_str(), error, false)) << error;
  const std::vector<int32_t> list = {-1, 2, 99};
  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> calls;
  } seen;
  PstExportOptions options;
  options.outputKind = kExportHtml;
  options.messageList = &list;
  options.progress = [](void* data, int32_t done, int32_t total) {
    static_cast<Seen*>(data)->calls.emplace_back(done, total);
  };
  options.userData = &seen;
  ASSERT_TRUE(ConvertArchiveMessages(archive, W(dir_ / "out").c_str(), &options)) << GetLastEngineError();
  EXPECT_EQ(GetLastExportCount(), 1);
  ASSERT_FALSE(seen.calls.empty());
  for (const auto& [done, total] : seen.calls) EXPECT_EQ(total, 3);
  EXPECT_EQ(seen.calls.back().first, 1);
  EXPECT_FALSE(gLog.LinesWith("convert_done | ok=1 tried=1").empty());

  // Mirrored: the folder's path below the output folder.
  const PstMessageInfo& row = archive.messages[2];
  const fs::path expected = fs::path(dir_ / "out") / U8(SanitizeFolderPath(archive.folders[static_cast<size_t>(row.folderIndex)].path)) /
                            (U8(SanitizeFileName(W(row.subject))) + ".html");
  EXPECT_TRUE(fs::is_regular_file(expected)) << expected;

  // A page that cannot be copied into place says so.
  fs::remove(expected);
  fs::create_directories(expected);
  EXPECT_FALSE(ConvertArchiveMessages(archive, W(dir_ / "out").c_str(), &options));
  EXPECT_EQ(GetLastEngineError(), std::string(kErrExportHtmlCopy));
  EXPECT_EQ(GetLastExportCount(), 0);

  // The folder chosen by its path in other letter case and with slashes.
  std::wstring path = archive.folders[static_cast<size_t>(row.folderIndex)].path;
  for (wchar_t& c : path) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  const std::vector<std::wstring> chosen = {path};
  PstExportOptions byFolder;
  byFolder.outputKind = kExportText;
  byFolder.selectedFolders = &chosen;
  ASSERT_TRUE(ConvertPstToPdf(W(kTika).c_str(), W(dir_ / "chosen").c_str(), &byFolder)) << GetLastEngineError();
  EXPECT_EQ(GetLastExportCount(), 6);
}

// One PDF per message, each with its subject; the work folder leaves with
// the job.
TEST_F(PdfExport, PdfPerMessageHasEachSubject) {
  ASSERT_TRUE(fs::exists(RealWkhtmltopdf()));
  const std::string renderer = RealWkhtmltopdf();
  PstExportOptions options;
  const std::wstring exe = W(renderer);
  options.wkhtmltopdfPath = exe.c_str();
  options.flatOutput = true;
  // A non-ASCII destination needs no detour of its own.
  const fs::path out = dir_ / "Ausgabe \xC3\xBC";
  ASSERT_TRUE(ConvertPstToPdf(W(kTika).c_str(), W(out).c_str(), &options)) << GetLastEngineError();
  EXPECT_EQ(GetLastExportCount(), 6);
  for (const std::string& subject : Subjects(kTika)) {
    const fs::path pdf = out / (U8(SanitizeFileName(W(subject))) + ".pdf");
    ASSERT_TRUE(fs::is_regular_file(pdf)) << pdf;
    EXPECT_EQ(testsupport::ReadFileBytes(pdf).substr(0, 5), "%PDF-") << pdf;
    EXPECT_NE(PdfText(pdf).find(subject), std::string::npos) << subject;
  }
  EXPECT_EQ(FilesBelow(out).size(), 6u);  // nothing else, no partial file
  EXPECT_TRUE(WorkFolders().empty());
  EXPECT_EQ(gLog.LinesWith("bytes").size(), 6u);
}

// Merged: every page rendered on its own and joined in the list's order.
TEST_F(PdfExport, MergedFollowsTheListOrder) {
  ASSERT_TRUE(fs::exists(RealWkhtmltopdf()));
  const std::vector<std::string> subjects = Subjects(kTika);
  ASSERT_EQ(subjects.size(), 6u);
  const std::vector<int32_t> list = {5, 3, 1, 0, 2, 4};
  const std::wstring exe = W(RealWkhtmltopdf());
  PstExportOptions options;
  options.wkhtmltopdfPath = exe.c_str();
  options.merge = true;
  options.messageList = &list;
  // A stale combined PDF is replaced.
  fs::create_directories(dir_ / "out");
  testsupport::WriteFileBytes(dir_ / "out/combined.pdf", std::string(2000, 'x'));
  ASSERT_TRUE(ConvertPstToPdf(W(kTika).c_str(), W(dir_ / "out").c_str(), &options)) << GetLastEngineError();
  EXPECT_EQ(GetLastExportCount(), 6);
  const fs::path combined = dir_ / "out/combined.pdf";
  EXPECT_GE(PdfPages(combined), 6);
  const std::string text = PdfText(combined);
  size_t at = 0;
  for (const int32_t index : list) {
    const size_t found = text.find(subjects[static_cast<size_t>(index)], at);
    ASSERT_NE(found, std::string::npos) << subjects[static_cast<size_t>(index)];
    at = found + 1;
  }
  EXPECT_EQ(FilesBelow(dir_ / "out").size(), 1u);
  EXPECT_TRUE(WorkFolders().empty());
  EXPECT_FALSE(gLog.LinesWith("convert_done | ok=6 tried=6 merged=1").empty());
}

// A message whose body opens a comment it never closes: in one document it
// would hide every later message. Each message still gets its page.
TEST_F(PdfExport, UnclosedCommentHidesNoOtherMessage) {
  ASSERT_TRUE(fs::exists(RealWkhtmltopdf()));
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& writer = built.writer;
  const std::wstring& seed = built.seed;

  const std::vector<std::pair<std::string, std::string>> messages = {
      {"Alpha first", "<p>alpha body</p>"},
      {"Beta opens a comment", "<p>beta body</p><!-- never closed <div>"},
      {"Gamma after it", "<p>gamma body</p>"},
      {"Delta last", "<p>delta body</p><table><tr><td>unclosed cell"},
      {"Epsilon without a body", ""},
  };
  std::vector<testing::ChainMessage> chained;
  for (const auto& [subject, body] : messages) chained.push_back({subject, "", body, {}, {}});
  testsupport::WriteFileBytes(dir_ / "m.json", testing::FolderChainManifest({"Inbox"}, chained));
  const std::string source = dir_ / "m.pst";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(U8(writer), U8(seed), {dir_ / "m.json"}, source), "");

  const std::wstring exe = W(RealWkhtmltopdf());
  PstExportOptions options;
  options.wkhtmltopdfPath = exe.c_str();
  options.merge = true;
  ASSERT_TRUE(ConvertPstToPdf(W(source).c_str(), W(dir_ / "out").c_str(), &options)) << GetLastEngineError();
  // The message without a body has no page; it was tried all the same.
  EXPECT_EQ(GetLastExportCount(), 4);
  EXPECT_EQ(gLog.LinesWith("preview_fail | Message has no HTML or plain text body.").size(), 1u);
  EXPECT_FALSE(gLog.LinesWith("convert_done | ok=4 tried=5 merged=1").empty());
  const std::string text = PdfText(dir_ / "out/combined.pdf");
  EXPECT_EQ(text.find("Epsilon"), std::string::npos);
  size_t at = 0;
  for (const auto& [subject, body] : messages) {
    if (body.empty()) continue;
    const size_t found = text.find(subject, at);
    ASSERT_NE(found, std::string::npos) << subject << " in: " << text;
    at = found + 1;
  }
  EXPECT_EQ(PdfPages(dir_ / "out/combined.pdf"), 4);
  EXPECT_TRUE(WorkFolders().empty());
  const fs::path previews = U8(GetEngineTempBase()) + "pst_preview";
  EXPECT_TRUE(!fs::exists(previews) || fs::is_empty(previews));
}

// More files than pdfunite takes in one run are joined in groups, in order;
// a file that is no PDF fails the join with pdfunite's own words.
TEST_F(PdfExport, JoinsManyFilesInGroupsAndInOrder) {
  ASSERT_TRUE(fs::exists(RealWkhtmltopdf()));
  for (const std::string name : {"plain", "marked"}) {
    testsupport::WriteFileBytes(dir_ / (name + ".html"), "<p>" + name + " page</p>");
    emlconv::WkhtmlResult result;
    std::string error;
    ASSERT_TRUE(emlconv::RunWkhtmltopdf(W(RealWkhtmltopdf()), W(dir_ / (name + ".html")),
                                        W(dir_ / (name + ".pdf")), 60, result, error))
        << error;
  }
  std::vector<std::wstring> parts(kJoinGroup + 1, W(dir_ / "plain.pdf"));
  parts[kJoinGroup - 1] = W(dir_ / "marked.pdf");
  fs::create_directories(dir_ / "scratch");
  std::string error;
  ASSERT_TRUE(JoinPdfFiles(parts, W(dir_ / "all.pdf"), W(dir_ / "scratch"), error)) << error;
  EXPECT_EQ(PdfPages(dir_ / "all.pdf"), static_cast<int>(kJoinGroup) + 1);
  const std::string page = std::to_string(kJoinGroup);
  EXPECT_NE(CommandOutput("pdftotext -f " + page + " -l " + page + " '" + (dir_ / "all.pdf") + "' -").find("marked"),
            std::string::npos);

  testsupport::WriteFileBytes(dir_ / "broken.pdf", "not a pdf");
  EXPECT_FALSE(JoinPdfFiles({W(dir_ / "plain.pdf"), W(dir_ / "broken.pdf")}, W(dir_ / "bad.pdf"), W(dir_ / "scratch"),
                            error));
  EXPECT_EQ(error.rfind(kErrExportJoinFailed, 0), 0u) << error;
}

// A stand-in renderer that fails for some pages: it ends by a signal for a
// page holding CRASH_MARK and exits 0 without output for one holding
// EMPTY_MARK; any other page gets 600 bytes that pass for a PDF.
std::string WriteStandIn(const std::string& folder) {
  const std::string path = folder + "/standin";
  testsupport::WriteFileBytes(path,
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do in=$out; out=$a; done\n"
                              "if grep -q \"$CRASH_MARK\" \"$in\"; then kill -9 $$; fi\n"
                              "if grep -q \"$EMPTY_MARK\" \"$in\"; then exit 0; fi\n"
                              "head -c 600 /dev/zero > \"$out\"\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The renderer crashes on a message whose destination already holds an
// older PDF: that PDF is not taken for the new one, it stays as it was, and
// the job goes on with the other messages.
TEST_F(PdfExport, OldPdfSurvivesACrashingRenderer) {
  const std::string exe = WriteStandIn(dir_.path());
  const std::string crashing = "[jira] [Resolved] (TIKA-1249) Vcard files detection";
  const std::string empty = "[WEBINAR] - \"Introducing Couchbase Server 2.5\"";
  testsupport::ScopedEnv crash("CRASH_MARK", "TIKA-1249");
  testsupport::ScopedEnv none("EMPTY_MARK", "WEBINAR");
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const fs::path old = out / (U8(SanitizeFileName(W(crashing))) + ".pdf");
  const std::string oldBytes = "%PDF-1.4 an older document " + std::string(1000, 'o');
  testsupport::WriteFileBytes(old, oldBytes);

  const std::wstring exeW = W(exe);
  PstExportOptions options;
  options.wkhtmltopdfPath = exeW.c_str();
  options.flatOutput = true;
  ASSERT_TRUE(ConvertPstToPdf(W(kTika).c_str(), W(out).c_str(), &options)) << GetLastEngineError();
  EXPECT_EQ(GetLastExportCount(), 4);
  EXPECT_EQ(testsupport::ReadFileBytes(old), oldBytes);
  EXPECT_FALSE(fs::exists(out / (U8(SanitizeFileName(W(empty))) + ".pdf")));
  EXPECT_EQ(gLog.LinesWith("write_fail | wkhtmltopdf exited with code 137.").size(), 1u);
  EXPECT_EQ(gLog.LinesWith("write_fail | PDF output was not created.").size(), 1u);
  EXPECT_FALSE(gLog.LinesWith("convert_done | ok=4 tried=6").empty());
  const std::map<std::string, std::string> files = FilesBelow(out);
  EXPECT_EQ(files.size(), 5u);  // four new, the old one; no partial file
  for (const auto& [name, bytes] : files) {
    if (name != old.filename().string()) {
      EXPECT_EQ(bytes, std::string(600, '\0')) << name;
    }
  }
  EXPECT_TRUE(WorkFolders().empty());

  // Every page failing: the job fails with the renderer's text, the
  // destination keeps what it had, and nothing is left behind.
  testsupport::ScopedEnv all("CRASH_MARK", "Subject:");
  for (const bool merge : {false, true}) {
    gLog.Clear();
    options.merge = merge;
    EXPECT_FALSE(ConvertPstToPdf(W(kTika).c_str(), W(out).c_str(), &options)) << merge;
    EXPECT_EQ(GetLastEngineError(), std::string("wkhtmltopdf exited with code 137.")) << merge;
    EXPECT_EQ(GetLastExportCount(), 0);
    EXPECT_EQ(FilesBelow(out), files) << merge;
    EXPECT_TRUE(WorkFolders().empty()) << merge;
    EXPECT_EQ(gLog.LinesWith("convert_done").empty(), merge) << merge;
  }
}

}  // namespace
}  // namespace tovrin
