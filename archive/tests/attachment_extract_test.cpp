/*
 * Tests attachment extraction at three levels: the name helpers on their own, ExtractAttachments
 * over the FakeLibpff test double, and ExtractAttachments over real archives. Each fake run
 * installs the fake, opens a PstArchive through it, and runs with some options and a folder
 * selection. It then checks three results: the files under the output folder, the CSV report's
 * rows, and the written count, plus log lines caught by the shared gLog. FilesBelow and ReportRows
 * turn the output folder and the report into values that can be compared. The real-archive tests
 * check the extracted bytes against what pffexport writes, or against the generator's own
 * attachment files when the archive comes from the built writer.
 */
#include "archive/attachment_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/source/seh_guard.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/folder_chain_manifest.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/engine_log.h"
#include "platform/fault_guard.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::FileTimeOf;

// Fixture archives are read from the folder the build passes in as TOVRIN_FIXTURE_DIR.
const std::string kFixtures = TOVRIN_FIXTURE_DIR;

// Short converters between the engine's wide strings and the UTF-8 that the tests compare and
// print.
std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// One captured log shared by every test. Each fixture clears and installs it in SetUp, so the line
// counts a test checks never include lines left by an earlier test.
testing::CapturedLog gLog;

// Every regular file below `root` by its path relative to `root`, with its
// bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing output folder gives an empty map rather than an iterator error. Runs that write
  // nothing, such as a cancel before the run, can then be compared with an empty map.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Links are left out, so a link a test plants in the output folder is neither read through nor
    // counted as written.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      out[fs::relative(entry.path(), root).string()] = testsupport::ReadFileBytes(entry.path());
    }
  }
  return out;
}

// The report's rows (header and byte-order mark left out), fields unquoted.
std::vector<std::vector<std::string>> ReportRows(const fs::path& file) {
  const std::string text = testsupport::ReadFileBytes(file);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // True between a field's opening and closing quote. Inside, a doubled quote is one literal
  // quote, so `"say ""hi"""` reads as say "hi".
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ++i;
    }
  }
  // The first row is the header. An empty report leaves rows empty, and nothing is erased.
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// --- the helpers ------------------------------------------------------------------

TEST(AttachmentNames, SanitisingKeepsEveryNameOneHarmlessComponent) {
  // 300 copies of one character that takes three bytes in UTF-8. The byte limit, not the character
  // limit, decides where it is cut.
  const std::wstring cjk300(300, L'\u6587');
  // The cases show the limits at work. A name is cut to 120 characters, keeping its extension and
  // shortening the stem (116 + ".txt"). A 201-character extension is not kept whole ("x." + 118
  // e's). For the CJK name with ".pdf", 78 × 3 + 4 = 238 bytes fits, while 79 × 3 + 4 = 241 would
  // pass 240. Leading and trailing blanks go, inner ones stay, and a name of blanks only becomes
  // empty.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"report.pdf", L"report.pdf"},
      {L"a/b", L"a_b"},
      {L"../x", L".._x"},
      {L"..", L"__"},
      {L".", L"_"},
      {L" \t ... \t", L"___"},
      {L"a:b*c?d\"e<f>g|h\\i", L"a_b_c_d_e_f_g_h_i"},
      {L"  Q1: results  ", L"Q1_ results"},
      {L"tab\tin\x01side\x1f", L"tab_in_side_"},
      {L"   ", L""},
      {std::wstring(300, L'a') + L".txt", std::wstring(116, L'a') + L".txt"},
      // 240 bytes of UTF-8 at most: 78 characters of three bytes and ".pdf".
      {cjk300 + L".pdf", std::wstring(78, L'\u6587') + L".pdf"},
      {cjk300, std::wstring(80, L'\u6587')},
      {L"x." + std::wstring(200, L'e'), L"x." + std::wstring(118, L'e')},
  };
  // Each case is checked for its exact result and also against both limits, so a change in how
  // names are cut still has to stay within them.
  for (const auto& [in, expected] : cases) {
    const std::wstring out = SanitizeFileName(in);
    EXPECT_EQ(out, expected) << U8(in);
    EXPECT_LE(out.size(), kMaxNameCharacters);
    EXPECT_LE(U8(out).size(), kMaxNameBytes);
  }
  // The path is split at backslashes only. A slash inside a component becomes "_" (In/box →
  // In_box), ".." and "." become underscores, blank and empty components vanish, and the rest are
  // joined with "/".
  EXPECT_EQ(SanitizeFolderPath(L"Top\\..\\   \\In/box\\.\\"), L"Top/__/In_box/_");
  // With every component blank or empty, the folder path is empty.
  EXPECT_EQ(SanitizeFolderPath(L"\\\\ \\"), L"");
}

TEST(AttachmentNames, ExtensionsQuotingAndFreePaths) {
  // The extension is the part from the last dot after the last slash or backslash, lowercased and
  // keeping the dot. A trailing dot gives none, and a name that starts with its only dot is all
  // extension.
  const std::pair<std::wstring, std::wstring> extensions[] = {
      {L"A.PDF", L".pdf"}, {L"a.b.TxT", L".txt"}, {L"dir.x\\file", L""},
      {L"dir.x/file", L""}, {L"file.", L""},       {L"noext", L""}, {L".profile", L".profile"}};
  for (const auto& [name, expected] : extensions) EXPECT_EQ(GetLowerExtension(name), expected) << U8(name);

  // Every field is quoted and each inner quote is doubled, even where the field has no comma.
  EXPECT_EQ(QuoteCsvField("say \"hi\", twice"), "\"say \"\"hi\"\", twice\"");
  EXPECT_EQ(QuoteCsvField(""), "\"\"");

  testsupport::TempFolder dir("uniq");
  const std::wstring folder = W(dir.path());
  bool renamed = true;
  // A free name comes back unchanged, with renamed cleared.
  EXPECT_EQ(MakeUniqueFilePath(folder, L"r.pdf", false, renamed), folder + L"/r.pdf");
  EXPECT_FALSE(renamed);
  // A dangling link is taken, not free.
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), (dir.path() + "/r.pdf").c_str()), 0);
  // With r.pdf taken by a link and r_1.pdf by a file, the counter moves on to 2 and is put before
  // the extension.
  testsupport::WriteFileBytes(dir.path() + "/r_1.pdf", "x");
  EXPECT_EQ(MakeUniqueFilePath(folder, L"r.pdf", false, renamed), folder + L"/r_2.pdf");
  EXPECT_TRUE(renamed);
  // With overwrite set, the name is returned even though it is taken, and renamed stays false.
  EXPECT_EQ(MakeUniqueFilePath(folder, L"r.pdf", true, renamed), folder + L"/r.pdf");
  EXPECT_FALSE(renamed);
  testsupport::WriteFileBytes(dir.path() + "/.profile", "x");
  // A name that is all extension gets its counter at the end, not "_1.profile".
  EXPECT_EQ(MakeUniqueFilePath(folder, L".profile", false, renamed), folder + L"/.profile_1");
}

// --- runs over the test double --------------------------------------------------

class ExtractFake : public ::testing::Test {
 public:
  void SetUp() override {
    // The handler is installed before any run, so the Fault mode used in
    // DamagedAttachmentsAreLeftOut shows up in GetStructuredExceptionCount.
    platform::InstallFaultGuardHandler();
    gLog.Clear();
    gLog.Install();
    // folder_ is an optional so Reset can emplace a fresh sandbox, replacing the one before. Every
    // case in a table then starts from an empty output folder.
    sandbox_ = folder_.emplace("extract").path();
    out_ = sandbox_ + "/out";
    const std::string file = sandbox_ + "/archive.pst";
    // The file only has to exist and have a size. Its items come from the fake, not from these
    // bytes.
    std::ofstream(file) << "stand-in";
    // Attachments larger than the archive cannot be real: give it room.
    ASSERT_EQ(truncate(file.c_str(), 4 << 20), 0);
    fake_->path = W(file);
    // The root folder is named so that report folder paths and sub-folders start with "Root".
    fake_->Root().name = "Root";
  }
  void TearDown() override {
    // The archive is closed before the source opener is cleared, and the log sink is dropped too,
    // so no later test writes into gLog unless it installs it again.
    archive_.Close();
    SetLogSink(nullptr);
    SetEngineSourceOpener({});
  }
  void Reset() {
    // TearDown runs first, so the archive is closed before the fake it was opened through is
    // replaced. The new fake starts with no items and no call counts.
    TearDown();
    fake_ = std::make_unique<FakeLibpff>();
    SetUp();
  }
  bool OpenArchive() {
    // Install has to come before Open, so that the archive opens through the fake rather than a
    // real library.
    fake_->Install();
    std::string error;
    const bool ok = archive_.Open(fake_->path.c_str(), error, false);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  FakeItem& Message(FakeItem& folder, const std::string& subject, uint64_t date = 0) {
    FakeItem& m = fake_->AddMessage(folder, subject);
    // A date of 0 sets no date property, which leaves the message undated (it gets the "nodate"
    // prefix).
    if (date != 0) m.props.filetimes[0x0E06] = date;
    return m;
  }
  // Every folder of the archive, whole.
  std::vector<FolderSelection> AllFolders() const {
    std::vector<FolderSelection> out;
    // An empty list of positions selects the whole folder. Compare the {7, 5} selection in
    // TheJobsCases.
    for (const PstFolderInfo& f : archive_.folders) out.push_back({f.index, {}});
    return out;
  }
  int32_t FolderIndex(const std::string& name) const {
    for (const PstFolderInfo& f : archive_.folders) {
      if (U8(f.name) == name) return f.index;
    }
    // No folder by that name gives -1, which no folder index equals.
    return -1;
  }
  bool Run(const AttachmentExtractOptions& options, const std::vector<FolderSelection>& selection) {
    // Reset to -1 before each run, so a run that never reports a count cannot pass on a value left
    // by the run before.
    written_ = -1;
    return ExtractAttachments(archive_, W(out_).c_str(), options, selection, &written_);
  }
  // (attachment name, status, output relative to the output folder) per row.
  std::vector<std::vector<std::string>> Statuses() const {
    std::vector<std::vector<std::string>> out;
    // Columns 3, 5 and 6 are Attachment, Status and Output, in the header order that
    // TheReportsBytes spells out.
    for (const auto& row : ReportRows(out_ + "/" + kAttachmentReportName)) {
      std::string output = row.at(6);
      // Output is written as a full path under the output folder and is cut back to a relative one
      // here. The empty output of a skipped row stays empty.
      if (output.rfind(out_ + "/", 0) == 0) output = output.substr(out_.size() + 1);
      out.push_back({row.at(3), row.at(5), output});
    }
    return out;
  }
  std::map<std::string, std::string> Written() const {
    std::map<std::string, std::string> files = FilesBelow(out_);
    // The report is left out so the maps compare attachment files only.
    files.erase(kAttachmentReportName);
    return files;
  }

  std::optional<testsupport::TempFolder> folder_;
  std::string sandbox_;
  std::string out_;
  std::unique_ptr<FakeLibpff> fake_ = std::make_unique<FakeLibpff>();
  PstArchive archive_;
  int32_t written_ = -1;
};

// Table-driven: each case arranges items in a fresh fake, adjusts the options, and lists the
// files, report rows and error it expects. The written count is derived from the rows.
TEST_F(ExtractFake, TheJobsCases) {
  using Rows = std::vector<std::vector<std::string>>;
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::function<void(ExtractFake&, FakeLibpff&)> arrange;
    std::function<void(AttachmentExtractOptions&)> options;
    Files files;
    Rows statuses;
    // Taken from GetLastEngineError when the run fails.
    const char* error;  // nullptr: the run succeeds
  };
  const uint64_t march5 = FileTimeOf(1709640000);  // 2024-03-05 12:00 UTC
  // Two attachments in one message, a third in the next.
  const auto twoThenOne = [](ExtractFake& t, FakeLibpff& f) {
    FakeItem& m = t.Message(f.Root(), "m");
    f.AddAttachment(m, "1.txt", "1");
    f.AddAttachment(m, "2.txt", "2");
    f.AddAttachment(t.Message(f.Root(), "n"), "3.txt", "3");
  };
  const Case cases[] = {
      {"an unnamed third attachment",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         f.AddAttachment(m, "a.txt", "A");
         f.AddAttachment(m, "b.txt", "B");
         // An attachment with no name gets attachment_ and its three-digit position in the
         // message, here 003, with .bin.
         f.AddAttachment(m, "", "C");
       },
       nullptr,
       {{"a.txt", "A"}, {"b.txt", "B"}, {"attachment_003.bin", "C"}},
       {{"a.txt", "extracted", "a.txt"}, {"b.txt", "extracted", "b.txt"},
        {"attachment_003.bin", "extracted", "attachment_003.bin"}},
       nullptr},
      {"the same name three times",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         // Repeats get _1 and _2 before the extension, and status "renamed".
         for (const char* data : {"1", "2", "3"}) f.AddAttachment(m, "report.pdf", data);
       },
       nullptr,
       {{"report.pdf", "1"}, {"report_1.pdf", "2"}, {"report_2.pdf", "3"}},
       {{"report.pdf", "extracted", "report.pdf"}, {"report.pdf", "renamed", "report_1.pdf"},
        {"report.pdf", "renamed", "report_2.pdf"}},
       nullptr},
      {"the same name with overwrite",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         // With overwrite, the second write replaces the first, so one file holds "22". Both rows
         // read "overwritten".
         for (const char* data : {"1", "22"}) f.AddAttachment(m, "report.pdf", data);
       },
       [](AttachmentExtractOptions& o) { o.overwrite = true; },
       {{"report.pdf", "22"}},
       {{"report.pdf", "overwritten", "report.pdf"}, {"report.pdf", "overwritten", "report.pdf"}},
       nullptr},
      {"date and subject before the name",
       [march5](ExtractFake& t, FakeLibpff& f) {
         // The prefix is the date as yyyy-mm-dd, the subject sanitised like a name ("Q1: results"
         // → "Q1_ results"), then the name. An undated message gets "nodate", and an empty subject
         // leaves only the date.
         f.AddAttachment(t.Message(f.Root(), "Q1: results", march5), "a.xls", "1");
         f.AddAttachment(t.Message(f.Root(), "undated"), "a.xls", "2");
         f.AddAttachment(t.Message(f.Root(), "", march5), "a.xls", "3");
       },
       [](AttachmentExtractOptions& o) { o.prefixDateSubject = true; },
       {{"2024-03-05_Q1_ results_a.xls", "1"}, {"nodate_undated_a.xls", "2"}, {"2024-03-05_a.xls", "3"}},
       {{"a.xls", "extracted", "2024-03-05_Q1_ results_a.xls"},
        {"a.xls", "extracted", "nodate_undated_a.xls"},
        {"a.xls", "extracted", "2024-03-05_a.xls"}},
       nullptr},
      {"a limit of one file", twoThenOne,
       [](AttachmentExtractOptions& o) { o.maxFiles = 1; },
       {{"1.txt", "1"}},
       {{"1.txt", "extracted", "1.txt"}},
       nullptr},
      {"positions 5 and 7 only",
       [](ExtractFake& t, FakeLibpff& f) {
         for (int i = 0; i < 9; ++i) {
           // Nine messages m0…m8 with one attachment each. The selection {7, 5} picks positions
           // from 0, and the rows come out in folder order, 5 before 7.
           f.AddAttachment(t.Message(f.Root(), "m"), "m" + std::to_string(i) + ".txt", std::to_string(i));
         }
       },
       nullptr,
       {{"m5.txt", "5"}, {"m7.txt", "7"}},
       {{"m5.txt", "extracted", "m5.txt"}, {"m7.txt", "extracted", "m7.txt"}},
       nullptr},
      {"an empty extension list",
       [](ExtractFake& t, FakeLibpff& f) { f.AddAttachment(t.Message(f.Root(), "m"), "a.pdf", "1"); },
       [](AttachmentExtractOptions& o) { o.filterByExtension = true; },
       {},
       {{"a.pdf", "skipped-ext", ""}},
       kErrExtractNothingWritten},
      {"extensions as listed",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         f.AddAttachment(m, "A.PDF", "1");
         f.AddAttachment(m, "b.pdfx", "2");
       },
       [](AttachmentExtractOptions& o) {
         // An empty list skips every attachment (the case before, which ends in
         // kErrExtractNothingWritten). Here ".pdf" matches "A.PDF" without regard to case, but not
         // ".pdfx".
         o.filterByExtension = true;
         o.extensions = {L".pdf"};
       },
       {{"A.PDF", "1"}},
       {{"A.PDF", "extracted", "A.PDF"}, {"b.pdfx", "skipped-ext", ""}},
       nullptr},
      {"a folder component of blanks gives no sub-folder",
       [](ExtractFake& t, FakeLibpff& f) {
         // The blank folder "   " adds no level and "In:box" becomes In_box, so the path is
         // Root/Top/In_box.
         FakeItem& inbox = f.AddFolder(f.AddFolder(f.AddFolder(f.Root(), "Top"), "   "), "In:box");
         f.AddAttachment(t.Message(inbox, "m"), "x.txt", "x");
       },
       [](AttachmentExtractOptions& o) { o.folderSubdirectories = true; },
       {{"Root/Top/In_box/x.txt", "x"}},
       {{"x.txt", "extracted", "Root/Top/In_box/x.txt"}},
       nullptr},
      {"small, inline and duplicate attachments",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         // minSizeKb 1 draws the line at 1024 bytes: 1023 is skipped, 1024 is kept. again.bin has
         // the same 1024 bytes, so it is skipped as a duplicate.
         f.AddAttachment(m, "1023.bin", std::string(1023, 'a'));
         f.AddAttachment(m, "1024.bin", std::string(1024, 'b'));
         f.AddAttachment(m, "again.bin", std::string(1024, 'b'));
         // A content id marks it inline. It is skipped because includeInline is off for this case
         // only (see the options set in the loop).
         f.AddAttachment(m, "logo.png", std::string(2000, 'c')).props.texts[0x3712] = "logo@1";
       },
       [](AttachmentExtractOptions& o) {
         o.skipSmall = true;
         o.minSizeKb = 1;
         o.skipDuplicates = true;
       },
       {{"1024.bin", std::string(1024, 'b')}},
       {{"1023.bin", "skipped-small", ""},
        {"1024.bin", "extracted", "1024.bin"},
        {"again.bin", "skipped-dup", ""},
        {"logo.png", "skipped-inline", ""}},
       nullptr},
      {"names in the engine's order: long, short, display",
       [](ExtractFake& t, FakeLibpff& f) {
         FakeItem& m = t.Message(f.Root(), "m");
         // Neither the long name nor 0x3001 is set here, so the name the fake keeps under 0x3704
         // is used. The third attachment has both a long name and 0x3704, and the long name wins.
         f.AddAttachment(m, "", "s").props.texts[0x3704] = "SHORT.TXT";
         FakeItem& d = f.AddAttachment(m, "", "d");
         d.props.texts[0x3001] = "Display.doc";
         FakeItem& l = f.AddAttachment(m, "long name.txt", "l");
         l.props.texts[0x3704] = "LONGNA~1.TXT";
       },
       nullptr,
       {{"SHORT.TXT", "s"}, {"Display.doc", "d"}, {"long name.txt", "l"}},
       {{"SHORT.TXT", "extracted", "SHORT.TXT"}, {"Display.doc", "extracted", "Display.doc"},
        {"long name.txt", "extracted", "long name.txt"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a new fake and sandbox, so no files, items or call counts carry over.
    Reset();
    c.arrange(*this, *fake_);
    ASSERT_TRUE(OpenArchive());
    AttachmentExtractOptions options;
    // Inline attachments are kept in every case but one, so only that case tests skipping them.
    options.includeInline = std::string(c.what) != "small, inline and duplicate attachments";
    options.writeReport = true;
    if (c.options) c.options(options);
    std::vector<FolderSelection> selection = AllFolders();
    // Only this case selects by position. Every other case takes whole folders.
    if (std::string(c.what) == "positions 5 and 7 only") selection = {{0, {7, 5}}};
    const bool ok = Run(options, selection);
    EXPECT_EQ(ok, c.error == nullptr) << GetLastEngineError();
    if (c.error != nullptr) {
      EXPECT_STREQ(GetLastEngineError(), c.error);
    }
    EXPECT_EQ(Written(), c.files);
    int32_t writes = 0;
    // A row with an output that did not fail counts as one write. In the overwrite case this gives
    // 2 writes, even though one file is left.
    for (const auto& row : c.statuses) writes += row[2].empty() || row[1] == "write-failed" ? 0 : 1;
    EXPECT_EQ(written_, writes);
    EXPECT_EQ(Statuses(), c.statuses);
    // Every item the run opened through the fake has been released again.
    EXPECT_EQ(fake_->LiveItems(), 0u);
  }
  // The limit ended the walk at the next message: its attachments were
  // never read.
  Reset();
  twoThenOne(*this, *fake_);
  ASSERT_TRUE(OpenArchive());
  AttachmentExtractOptions options;
  options.maxFiles = 1;
  EXPECT_TRUE(Run(options, AllFolders()));
  // Only the first message was asked for its attachments, and only one buffer was read.
  EXPECT_EQ(fake_->Calls(FakeCall::MessageGetNumberOfAttachments), 1);
  EXPECT_EQ(fake_->Calls(FakeCall::AttachmentReadBuffer), 1);
}

TEST_F(ExtractFake, TheReportsBytes) {
  FakeItem& inbox = fake_->AddFolder(fake_->Root(), "In\"box");
  FakeItem& m = Message(inbox, "Say \"hi\", Jo", FileTimeOf(1709640000));
  fake_->AddAttachment(m, "a,b.txt", "12345");
  fake_->AddAttachment(m, "c.txt", "1").props.texts[0x3712] = "cid";
  ASSERT_TRUE(OpenArchive());
  AttachmentExtractOptions options;
  options.writeReport = true;
  ASSERT_TRUE(Run(options, {{FolderIndex("In\"box"), {}}}));
  // The expected bytes show the format. There is a UTF-8 byte-order mark, then CRLF rows with
  // every field quoted and inner quotes doubled. The folder is joined with a backslash, the size
  // is in bytes, and the output is a full path, empty for a skipped row.
  EXPECT_EQ(testsupport::ReadFileBytes(out_ + "/attachments-report.csv"),
            "\xEF\xBB\xBF"
            "Folder,Subject,Date,Attachment,Size,Status,Output\r\n"
            "\"Root\\In\"\"box\",\"Say \"\"hi\"\", Jo\",\"2024-03-05\",\"a,b.txt\",\"5\",\"extracted\",\"" +
                out_ + "/a,b.txt\"\r\n"
                       "\"Root\\In\"\"box\",\"Say \"\"hi\"\", Jo\",\"2024-03-05\",\"c.txt\",\"1\",\"skipped-inline\","
                       "\"\"\r\n");
  // Each stage of the run logs one line, and each is expected exactly once.
  EXPECT_EQ(gLog.LinesWith("tov_csv | " + out_ + "/attachments-report.csv").size(), 1u);
  EXPECT_EQ(gLog.LinesWith("tov_start | " + out_).size(), 1u);
  EXPECT_EQ(gLog.LinesWith("folders | 1").size(), 1u);
  EXPECT_EQ(gLog.LinesWith("tov_folder_start | 1 1").size(), 1u);
  EXPECT_EQ(gLog.LinesWith("tov_done | written=1 folders=1").size(), 1u);
}

TEST_F(ExtractFake, AReportThatCannotBeWrittenIsNotLoggedAsWritten) {
  fake_->AddAttachment(Message(fake_->Root(), "m"), "a.txt", "1");
  ASSERT_TRUE(OpenArchive());
  // A folder at the report's path makes the report impossible to write. The run still succeeds,
  // because the attachment itself was written.
  fs::create_directories(out_ + "/attachments-report.csv");
  AttachmentExtractOptions options;
  options.writeReport = true;
  EXPECT_TRUE(Run(options, AllFolders()));
  EXPECT_EQ(gLog.LinesWith("tov_csv_fail | " + out_ + "/attachments-report.csv").size(), 1u);
  EXPECT_TRUE(gLog.LinesWith("tov_csv |").empty());
}

TEST_F(ExtractFake, HostileNamesStayInsideTheOutputFolder) {
  // Two ".." folders and then a blank one. With sub-folders on, these must become "__/__" and no
  // level.
  FakeItem& up = fake_->AddFolder(fake_->AddFolder(fake_->Root(), ".."), "..");
  FakeItem& blank = fake_->AddFolder(up, "  ");
  FakeItem& m = Message(blank, "../../subject");
  // One three-byte UTF-8 character 300 times, 900 bytes, far over the byte limit for a name.
  const std::string cjk = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xE6\x96\x87";
    return s;
  }();
  for (const std::string& name : {std::string("../x"), std::string(".."), std::string("."), std::string("a/b"),
                                   std::string("/etc/passwd"), std::string("\\..\\evil"), cjk + ".pdf",
                                   std::string("nul\x01.txt")}) {
    // Each attachment's content is its own name, so all eight files differ and none is skipped as
    // a duplicate.
    fake_->AddAttachment(m, name, name);
  }
  ASSERT_TRUE(OpenArchive());
  // Run both with and without the prefix, since the subject "../../subject" then becomes part of
  // each name.
  for (const bool prefix : {false, true}) {
    SCOPED_TRACE(prefix);
    fs::remove_all(out_);
    AttachmentExtractOptions options;
    options.folderSubdirectories = true;
    options.prefixDateSubject = prefix;
    ASSERT_TRUE(Run(options, AllFolders()));
    EXPECT_EQ(written_, 8);
    // Everything the run wrote lies in the output folder, in one place.
    const std::map<std::string, std::string> all = FilesBelow(sandbox_);
    size_t inside = 0;
    for (const auto& [path, bytes] : all) {
      if (path == "archive.pst") continue;
      // All eight files share one folder, Root/__/__. Separators inside names never made
      // sub-folders.
      EXPECT_EQ(path.rfind("out/Root/__/__/", 0), 0u) << path;
      EXPECT_EQ(fs::path(path).parent_path().string(), "out/Root/__/__") << path;
      EXPECT_LE(fs::path(path).filename().string().size(), kMaxNameBytes) << path;
      ++inside;
    }
    EXPECT_EQ(inside, 8u);
  }
}

// A link planted in the output folder is never written through: a name
// already taken moves on, overwrite refuses it, a linked folder is refused.
TEST_F(ExtractFake, PlantedLinksStayAsTheyWere) {
  fake_->AddAttachment(Message(fake_->AddFolder(fake_->Root(), "Inbox"), "m"), "report.pdf", "data");
  ASSERT_TRUE(OpenArchive());
  const int32_t inbox = FolderIndex("Inbox");
  const std::string victim = sandbox_ + "/victim";
  fs::create_directories(out_);
  // The link points at a path that does not exist. A dangling link counts as taken, so the first
  // run moves on to report_1.pdf.
  ASSERT_EQ(symlink(victim.c_str(), (out_ + "/report.pdf").c_str()), 0);

  AttachmentExtractOptions options;
  options.writeReport = true;
  ASSERT_TRUE(Run(options, {{inbox, {}}}));
  EXPECT_EQ(Statuses(), (std::vector<std::vector<std::string>>{{"report.pdf", "renamed", "report_1.pdf"}}));
  EXPECT_EQ(testsupport::ReadFileBytes(out_ + "/report_1.pdf"), "data");
  EXPECT_FALSE(fs::exists(victim));
  // The link itself is unchanged, and nothing was created at its target.
  EXPECT_EQ(fs::read_symlink(out_ + "/report.pdf").string(), victim);

  // Removed so the next run's only choice is the linked name, which overwrite now meets.
  fs::remove(out_ + "/report_1.pdf");
  options.overwrite = true;
  // The one write failed, so nothing was written and the run returns false.
  EXPECT_FALSE(Run(options, {{inbox, {}}}));
  EXPECT_EQ(Statuses(), (std::vector<std::vector<std::string>>{{"report.pdf", "write-failed", "report.pdf"}}));
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::is_symlink(out_ + "/report.pdf"));

  // Nor is a pipe in its place opened for writing (which would wait for a
  // reader for ever).
  fs::remove(out_ + "/report.pdf");
  // A named pipe in the file's place, owner-only.
  ASSERT_EQ(mkfifo((out_ + "/report.pdf").c_str(), 0600), 0);
  EXPECT_FALSE(Run(options, {{inbox, {}}}));
  EXPECT_EQ(Statuses(), (std::vector<std::vector<std::string>>{{"report.pdf", "write-failed", "report.pdf"}}));
  fs::remove(out_ + "/report.pdf");

  const std::string elsewhere = sandbox_ + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(out_ + "/Root");
  // Root/Inbox is a link to a folder outside. With sub-folders on, the write into it fails and
  // elsewhere stays empty.
  fs::create_directory_symlink(elsewhere, out_ + "/Root/Inbox");
  options.folderSubdirectories = true;
  EXPECT_FALSE(Run(options, {{inbox, {}}}));
  EXPECT_EQ(Statuses(),
            (std::vector<std::vector<std::string>>{{"report.pdf", "write-failed", "Root/Inbox/report.pdf"}}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ExtractFake, ArgumentAndFolderFailures) {
  fake_->AddAttachment(Message(fake_->Root(), "m"), "a.txt", "1");
  AttachmentExtractOptions options;
  // Before OpenArchive the archive is not open. A null count pointer is accepted.
  EXPECT_FALSE(ExtractAttachments(archive_, W(out_).c_str(), options, {{0, {}}}, nullptr));
  EXPECT_STREQ(GetLastEngineError(), kErrExtractArchiveNotOpen);
  ASSERT_TRUE(OpenArchive());
  // Empty and null output folders are refused alike.
  EXPECT_FALSE(ExtractAttachments(archive_, L"", options, {{0, {}}}, nullptr));
  EXPECT_STREQ(GetLastEngineError(), kErrExtractNoOutput);
  EXPECT_FALSE(ExtractAttachments(archive_, nullptr, options, {{0, {}}}, nullptr));
  EXPECT_STREQ(GetLastEngineError(), kErrExtractNoOutput);
  // An empty selection is refused. It also logs the "No messages to export." error line.
  EXPECT_FALSE(Run(options, {}));
  EXPECT_STREQ(GetLastEngineError(), kErrExtractNoSelection);
  EXPECT_EQ(gLog.LinesWith("error | No messages to export.").size(), 1u);
  // A folder that cannot be walked: its error is the run's, the next folder
  // and an index out of range change nothing.
  fake_->Set(FakeCall::FileGetRootFolder, FakeMode::Fail);
  fake_->Set(FakeCall::FileGetItemByIdentifier, FakeMode::Fail);
  // Index 99 matches no folder and is passed over. Only folder 0 counts, as the done line's
  // folders=1 shows.
  EXPECT_FALSE(Run(options, {{0, {}}, {99, {}}}));
  EXPECT_STREQ(GetLastEngineError(), kErrFolderItemUnavailable);
  EXPECT_EQ(gLog.LinesWith(std::string("tov_folder_fail | 0 ") + kErrFolderItemUnavailable).size(), 1u);
  EXPECT_EQ(gLog.LinesWith("tov_done | written=0 folders=1").size(), 1u);
}

TEST_F(ExtractFake, ProgressAndCancel) {
  for (int i = 0; i < 3; ++i) fake_->AddAttachment(Message(fake_->Root(), "m"), std::to_string(i) + ".txt", "x");
  ASSERT_TRUE(OpenArchive());
  // The progress callback is a captureless lambda, so its state comes back through userData.
  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::atomic<uint8_t> cancel{0};
    int cancelAfter = -1;
  } seen;
  AttachmentExtractOptions options;
  options.userData = &seen;
  options.cancelFlag = &seen.cancel;
  options.progress = [](void* data, int32_t done, int32_t total) {
    auto* s = static_cast<Seen*>(data);
    s->calls.emplace_back(done, total);
    // Sets the cancel flag in the call numbered cancelAfter. At -1 it is never set.
    if (static_cast<int>(s->calls.size()) == s->cancelAfter) s->cancel = 1;
  };
  ASSERT_TRUE(Run(options, AllFolders()));
  // One call as each message starts, with the count done so far, and a last call at 3 of 3.
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

  // Cancelled while the second message is read: its attachment and the rest
  // are left; what was written stays; no final progress.
  fs::remove_all(out_);
  seen.calls.clear();
  // The second call, (1, 3), sets the flag. The first message's file is already written, and the
  // run still returns true.
  seen.cancelAfter = 2;
  EXPECT_TRUE(Run(options, AllFolders()));
  EXPECT_EQ(written_, 1);
  EXPECT_EQ(Written().size(), 1u);
  EXPECT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(gLog.LinesWith("tov_cancel | written=1").size(), 1u);

  // Cancelled before the run: nothing at all.
  fs::remove_all(out_);
  // The flag is still 1 from the run before, so this run is cancelled before any write. With
  // nothing written it fails.
  EXPECT_FALSE(Run(options, AllFolders()));
  EXPECT_TRUE(Written().empty());
  EXPECT_STREQ(GetLastEngineError(), kErrExtractNothingWritten);
}

TEST_F(ExtractFake, DamagedAttachmentsAreLeftOut) {
  FakeItem& m = Message(fake_->Root(), "m");
  fake_->AddAttachment(m, "huge.bin", std::string(64, 'h'));
  // Reading this one raises a fault, counted once below. The next attachment's read just fails.
  FakeLibpff::Set(fake_->AddAttachment(m, "faults.bin", "f"), FakeCall::AttachmentReadBuffer, FakeMode::Fault);
  FakeLibpff::Set(fake_->AddAttachment(m, "unreadable.bin", "u"), FakeCall::AttachmentReadBuffer, FakeMode::Fail);
  // An empty attachment gets neither a file nor a row.
  fake_->AddAttachment(m, "empty.bin", "");
  fake_->AddAttachment(m, "good.bin", "g");
  // The archive is smaller than the first attachment claims to be.
  ASSERT_EQ(truncate(U8(fake_->path).c_str(), 32), 0);
  ASSERT_TRUE(OpenArchive());
  const uint32_t before = GetStructuredExceptionCount();
  AttachmentExtractOptions options;
  options.writeReport = true;
  ASSERT_TRUE(Run(options, AllFolders()));
  EXPECT_EQ(Statuses(), (std::vector<std::vector<std::string>>{{"good.bin", "extracted", "good.bin"}}));
  EXPECT_EQ(GetStructuredExceptionCount(), before + 1);
  // A damaged attachment logs at most one line.
  EXPECT_LE(gLog.LinesWith("in attachment_read").size(), 1u);
}

// --- real archives ---------------------------------------------------------------

// The attachment files pffexport writes for each top-level item (its
// "Attachments" folder), as a multiset of their bytes.
std::multiset<std::string> PffexportAttachments(const std::string& archive, const std::string& work) {
  // pffexport writes its tree to work/pff.export. "-m items" exports the items with their
  // attachments.
  const platform::ProcessResult run =
      platform::RunProcess({"pffexport", "-q", "-m", "items", "-t", work + "/pff", archive});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::multiset<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(work + "/pff.export")) {
    // Only files that sit directly in an "Attachments" folder count.
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Attachments") continue;
    // Attachments of attached messages sit deeper: only the top level.
    const fs::path item = entry.path().parent_path().parent_path();
    if (item.parent_path().filename() == "Attachments") continue;
    out.insert(testsupport::ReadFileBytes(entry.path()));
  }
  return out;
}

// Parameterised by the file name of a fixture archive.
class ExtractFixtures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    gLog.Clear();
    // The log is installed so the engine has a sink during the run.
    gLog.Install();
  }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_P(ExtractFixtures, BytesEqualPffexports) {
  const std::string fixture = kFixtures + "/" + GetParam();
  testsupport::TempFolder work("extfix");
  const std::multiset<std::string> expected = PffexportAttachments(fixture, work.path());
  // A fixture without attachments would pass without testing anything.
  ASSERT_FALSE(expected.empty());

  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(fixture).c_str(), error, true)) << error;
  std::vector<FolderSelection> all;
  for (const PstFolderInfo& f : archive.folders) all.push_back({f.index, {}});
  AttachmentExtractOptions options;
  // Inline attachments are included, since pffexport writes them as well.
  options.includeInline = true;
  options.folderSubdirectories = true;
  options.writeReport = true;
  int32_t written = 0;
  const std::string out = work.path() + "/out";
  ASSERT_TRUE(ExtractAttachments(archive, W(out).c_str(), options, all, &written)) << GetLastEngineError();

  std::multiset<std::string> extracted;
  for (const auto& [path, bytes] : FilesBelow(out)) {
    if (path != kAttachmentReportName) extracted.insert(bytes);
  }
  EXPECT_EQ(extracted.size(), expected.size());
  // Compared as multisets of bytes, so names, folders and order do not matter.
  EXPECT_TRUE(extracted == expected);
  EXPECT_EQ(written, static_cast<int32_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Archives, ExtractFixtures,
                         ::testing::Values("libyal-testdata__outlook.pst", "ruby-msg__attachAndInline.pst",
                                           "pstsdk__sample1.pst"));

TEST(ExtractFixture, InlineFlagAndContentIdAsStored) {
  testsupport::TempFolder work("extinl");
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(kFixtures + "/ruby-msg__attachAndInline.pst").c_str(), error, true)) << error;
  std::vector<FolderSelection> all;
  for (const PstFolderInfo& f : archive.folders) all.push_back({f.index, {}});
  AttachmentExtractOptions options;
  // includeInline is left at its default, which, as the rows show, skips the inline image.
  options.writeReport = true;
  ASSERT_TRUE(ExtractAttachments(archive, W(work.path()).c_str(), options, all, nullptr));
  const auto rows = ReportRows(work.path() + "/" + kAttachmentReportName);
  // The fixture holds two attachments: one ordinary, one inline.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "extracted");
  EXPECT_EQ(rows[1][3], "image001.png");
  EXPECT_EQ(rows[1][5], "skipped-inline");
}

// An archive our writer makes with hostile folder and attachment names.
TEST(ExtractWritten, HostileNamesFromARealArchiveStayInside) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& writer = built.writer;
  const std::wstring& seed = built.seed;
  testsupport::TempFolder sandbox("exthostile");
  const std::string dir = sandbox.path();
  testsupport::WriteFileBytes(dir + "/att.bin", "payload");

  // Among the names are a path that climbs out, the bare dot names, an absolute path, a backslash
  // path, a 304-character name, and one of blanks.
  const std::vector<std::string> names = {"../../escape.txt", "..", ".", "/etc/passwd", "a\\..\\b",
                                          std::string(300, 'n') + ".txt", "   "};
  testing::ChainMessage message{"../subject", "b", "", {}, {}};
  for (const std::string& name : names) message.files.emplace_back(dir + "/att.bin", name);
  // The folders are chained, ".." and then "../..", so with sub-folders on a climb out would be
  // possible if names were not sanitised.
  testsupport::WriteFileBytes(dir + "/hostile.json", testing::FolderChainManifest({"..", "../.."}, {message}));
  const std::string source = dir + "/hostile.pst";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer), platform::WideToUtf8(seed),
                                       {dir + "/hostile.json"}, source),
            "");

  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(source).c_str(), error, true)) << error;
  std::vector<FolderSelection> all;
  for (const PstFolderInfo& f : archive.folders) all.push_back({f.index, {}});
  AttachmentExtractOptions options;
  options.folderSubdirectories = true;
  // The output folder is two levels inside the sandbox, so a climb out of it lands where the scan
  // below sees it.
  const std::string out = dir + "/deep/out";
  int32_t written = 0;
  ASSERT_TRUE(ExtractAttachments(archive, W(out).c_str(), options, all, &written)) << GetLastEngineError();
  EXPECT_EQ(written, static_cast<int32_t>(names.size()));
  size_t inside = 0;
  // The only files allowed outside the output folder are the three inputs: the payload, the
  // manifest and the archive.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.rfind(out + "/", 0) == 0) {
      ++inside;
      EXPECT_EQ(testsupport::ReadFileBytes(entry.path()), "payload") << path;
    } else {
      EXPECT_TRUE(path == dir + "/att.bin" || path == dir + "/hostile.json" || path == source) << path;
    }
  }
  EXPECT_EQ(inside, names.size());
}

// A generated archive: every attachment comes out with its bytes.
TEST(ExtractWritten, GeneratedArchiveGivesEveryAttachment) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& writer = built.writer;
  const std::wstring& seed = built.seed;
  testsupport::TempFolder sandbox("extgen");
  pstformat::gen::GenOptions gen;
  gen.seed = 5;
  gen.messages = 150;
  gen.attachmentShare = 0.3;
  gen.attachmentSize = 1500;
  const std::string genDir = sandbox.path() + "/gen";
  fs::create_directories(genDir);
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, genDir);
  const std::string source = sandbox.path() + "/gen.pst";
  ASSERT_EQ(
      pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer), platform::WideToUtf8(seed), made.manifests, source), "");
  // The bytes of every file the generator attached. A set is enough because each file is checked
  // only for being present.
  std::set<std::string> sources;
  for (const auto& entry : fs::recursive_directory_iterator(genDir + "/att")) {
    if (entry.is_regular_file()) sources.insert(testsupport::ReadFileBytes(entry.path()));
  }

  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(source).c_str(), error, true)) << error;
  std::vector<FolderSelection> all;
  for (const PstFolderInfo& f : archive.folders) all.push_back({f.index, {}});
  AttachmentExtractOptions options;
  options.includeInline = true;
  options.folderSubdirectories = true;
  int32_t written = 0;
  const std::string out = sandbox.path() + "/out";
  ASSERT_TRUE(ExtractAttachments(archive, W(out).c_str(), options, all, &written)) << GetLastEngineError();
  EXPECT_EQ(written, static_cast<int32_t>(made.attachments));
  const std::map<std::string, std::string> files = FilesBelow(out);
  // No report is asked for, so every file under the output folder is an attachment.
  EXPECT_EQ(files.size(), made.attachments);
  // A count of 1 means this file's bytes equal one of the generator's attachments.
  for (const auto& [path, bytes] : files) EXPECT_EQ(sources.count(bytes), 1u) << path;
}

}  // namespace
}  // namespace tovrin
