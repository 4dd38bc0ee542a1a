/*
 * Tests the engine's file-system and text helpers: the program and temporary folders, reading,
 * writing and copying whole files, deleting a folder tree without following links, and small text
 * conversions such as argument quoting, HTML stripping, header dates and path normalising. Most
 * tests work inside a TempFolder and set environment variables through ScopedEnv, so they touch
 * only their own files. The wkhtmltopdf lookup test is the exception: it writes into a tools
 * folder beside the test program and removes only what it added. The cleanup test forks children
 * so that it holds the ids of processes that have really ended.
 */
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "enginecore/filetime.h"
#include "enginecore/pdf_renderer.h"
#include "enginecore/wide_text.h"
#include "enginecore/html_to_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// lstat rather than stat, so a symbolic link counts as existing even when its target is gone, and
// a link is never judged by what it points to.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

using testsupport::WriteFileBytes;

TEST(EngineUtils, ExeFolderHasNoTrailingSeparator) {
  const std::wstring folder = GetExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), L'/');
  EXPECT_EQ(folder, W(platform::ExecutableFolder()));
}

TEST(EngineUtils, TempBaseIsPrivateAndNamedAfterTheProcess) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  const testsupport::ScopedEnv tmpdir("TMPDIR", base);
  const std::string temp = platform::WideToUtf8(GetEngineTempBase());
  // The expected path is built from PrivateTempFolder() rather than from base, so the test does
  // not depend on how that folder is derived from TMPDIR.
  const std::string expected =
      platform::PrivateTempFolder() + "/Brindlewax/Varnel/" + std::to_string(getpid()) + "/";
  EXPECT_EQ(temp, expected);
  struct stat st {};
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 077 covers the group and other permission bits; none may be set, so the folder is
  // private to its user.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(GetEngineTempBase(), W(expected));  // rebuilt, the same folder
}

// A process removes its own folder when it ends, and a later one removes
// the folders of processes that no longer run: only folders of this user
// named by a process number, never a link, never a running process's.
TEST(EngineUtils, TempFoldersOfEndedProcessesAreRemoved) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  const testsupport::ScopedEnv tmpdir("TMPDIR", base);
  const std::string varnel = platform::PrivateTempFolder() + "/Brindlewax/Varnel/";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteStringToFile(GetEngineTempBase() + L"preview.html", "x");
    // std::exit runs the process's exit handlers, and the next check expects the child's folder to
    // be gone after them; the second child's _exit skips them.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(Exists(varnel + std::to_string(child)));

  // Left behind by a process that ended without its exit handlers.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) {
    WriteStringToFile(GetEngineTempBase() + L"preview.html", "x");
    _exit(0);
  }
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string stale = varnel + std::to_string(ended);
  ASSERT_TRUE(Exists(stale + "/preview.html"));
  // The test process's parent is still running, so a folder under its number must survive even
  // though it belongs to another process.
  const std::string running = varnel + std::to_string(getppid());
  const std::string notANumber = varnel + "keep";
  const std::string outside = base + "/outside";
  ASSERT_TRUE(EnsureDirectory(W(running)) && EnsureDirectory(W(notANumber)) && EnsureDirectory(W(outside)));
  WriteFileBytes(outside + "/precious", "x");
  const std::string link = varnel + "999999999";  // no such process; a link, never followed
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);

  // The return value counts removed folders; 1 means that among everything planted here only the
  // stale folder counted.
  EXPECT_EQ(RemoveStaleEngineTempFolders(), 1);
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(running));
  EXPECT_TRUE(Exists(notANumber));
  EXPECT_TRUE(Exists(outside + "/precious"));
}

TEST(EngineUtils, EnsureDirectory) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  WriteFileBytes(base + "/file", "x");
  // An empty path fails, a path that already exists as a file is accepted, and a path beneath a
  // file cannot be created.
  EXPECT_FALSE(EnsureDirectory(L""));
  EXPECT_TRUE(EnsureDirectory(W(base + "/file")));
  EXPECT_TRUE(EnsureDirectory(W(base + "/a/b/c/")));
  EXPECT_TRUE(Exists(base + "/a/b/c"));
  EXPECT_FALSE(EnsureDirectory(W(base + "/file/sub")));
}

TEST(EngineUtils, WholeFileReadingWritingAndCopying) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  // NUL, 0xFF and CR LF among the bytes show that the round trip is binary: no line-end
  // translation and no stop at NUL.
  const std::string bytes("a\0b\xff\r\n", 6);
  EXPECT_TRUE(WriteStringToFile(W(base + "/f.bin"), bytes));
  std::string out = "old";
  EXPECT_TRUE(ReadFileToString(W(base + "/f.bin"), out));
  EXPECT_EQ(out, bytes);
  EXPECT_TRUE(WriteStringToFile(W(base + "/f.bin"), "z"));  // truncates
  EXPECT_TRUE(ReadFileToString(W(base + "/f.bin"), out));
  EXPECT_EQ(out, "z");
  // The marker shows that a failed read leaves the caller's string unchanged.
  out = "untouched";
  EXPECT_FALSE(ReadFileToString(W(base + "/missing"), out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(WriteStringToFile(W(base + "/no/such/f"), "x"));

  // The destination starts longer than the source, so a copy that did not truncate would leave old
  // bytes after the single "z".
  WriteFileBytes(base + "/dst", "longer old content");
  EXPECT_TRUE(CopyFileOverwrite(W(base + "/f.bin"), W(base + "/dst")));
  EXPECT_TRUE(ReadFileToString(W(base + "/dst"), out));
  EXPECT_EQ(out, "z");
  EXPECT_FALSE(CopyFileOverwrite(W(base + "/missing"), W(base + "/dst2")));

  WriteFileBytes(base + "/empty", "");
  // A readable empty file gives a zero-byte read, which counts as success; on a folder the
  // one-byte read fails instead.
  EXPECT_TRUE(IsFileReadable(W(base + "/empty")));
  EXPECT_TRUE(IsFileReadable(W(base + "/dst")));
  EXPECT_FALSE(IsFileReadable(W(base + "/missing")));
  EXPECT_FALSE(IsFileReadable(W(base)));  // a folder is not a readable file
}

TEST(EngineUtils, DeleteFolderTreeRemovesLinksWithoutFollowingThem) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  const std::string outside = base + "/outside";
  const std::string tree = base + "/tree";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteFileBytes(outside + "/precious", "keep");
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0700), 0);
  WriteFileBytes(tree + "/a.txt", "a");
  WriteFileBytes(tree + "/sub/deeper/b.txt", "b");
  // Three kinds of link inside the tree: one to a folder outside, one to a file outside and one to
  // nothing. Deleting the tree must remove each link itself and leave everything outside as it
  // was.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

  DeleteFolderTree(W(tree + "/"));  // trailing separators are fine
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(outside + "/precious"));

  // A path that is itself a link is not entered.
  ASSERT_EQ(symlink(outside.c_str(), (base + "/toplink").c_str()), 0);
  DeleteFolderTree(W(base + "/toplink"));
  EXPECT_TRUE(Exists(outside + "/precious"));

  // Empty, missing and null paths must simply be ignored; the final call shows that the C-string
  // form deletes a real folder.
  DeleteFolderTree(L"");
  DeleteFolderTree(W(base + "/missing"));
  DeleteFolderTreeW(nullptr);
  DeleteFolderTreeW(W(outside).c_str());
  EXPECT_FALSE(Exists(outside));
}

TEST(EngineUtils, SmallTextHelpers) {
  // Both slash and backslash count as trailing separators: the input ends in a backslash followed
  // by a slash, and both go.
  EXPECT_EQ(StripTrailingSeparators(L"/a/b\\/"), L"/a/b");
  EXPECT_EQ(StripTrailingSeparators(L"a"), L"a");
  EXPECT_EQ(ToWString(nullptr), L"");
  EXPECT_EQ(ToWString(L"x"), L"x");
  EXPECT_FALSE(HasNonAscii(nullptr));
  EXPECT_FALSE(HasNonAscii(L"plain~"));
  EXPECT_TRUE(HasNonAscii(L"caf\u00e9"));
  // An invalid byte becomes one U+FFFD, and the conversion goes on with the rest of the text.
  EXPECT_EQ(platform::Utf8ToWide("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToWide(""), L"");
  // U+1F600 lies beyond 16 bits and must come out as one four-byte UTF-8 sequence.
  EXPECT_EQ(platform::WideToUtf8(L"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Only a blank, a tab or a double quote causes quoting, so the path with backslashes but none of
// those passes through unchanged.
TEST(EngineUtils, QuoteCommandArg) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L"/in/a.html", L"/in/a.html"},
      {L"C:\\in\\a.html", L"C:\\in\\a.html"},
      {L"/in/my file.html", L"\"/in/my file.html\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"dir\\ x\\", L"\"dir\\ x\\\""},  // backslashes stay as they are, also at the end
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteCommandArg(c.in), c.out) << platform::WideToUtf8(c.in);
}

// The cases pin a narrow behaviour. A plain <p>, <P>, <br> or <BR> becomes a line break, while
// closing tags, <br/> and a tag with attributes vanish. Entities are kept as they are, a lone '>'
// is dropped, script text stays, and an unclosed tag drops everything after it.
TEST(EngineUtils, HtmlToPlainText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>first</p><br><P>second</P>", "\nfirst\n\nsecond"},
      {"line<BR>", "line\n"},
      {"a &amp; b", "a &amp; b"},
      {"x<br/>y<p class=\"c\">z", "xyz"},
      {"<script>code</script>2 > 1", "code2  1"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"open <tag", "open "},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToPlainText(c.in), c.out) << c.in;
}

TEST(EngineUtils, FormatHeaderDate) {
  EXPECT_EQ(FormatHeaderDate(0, 0), "");
  // A FILETIME counts 100-nanosecond ticks from 1601. Adding 11644473600 seconds moves a Unix time
  // to that epoch, and multiplying by 10,000,000 turns seconds into ticks. The result is passed as
  // its low and high 32-bit halves.
  const uint64_t newYear2024 = (1704067200ULL + 11644473600ULL) * 10000000ULL;
  EXPECT_EQ(FormatHeaderDate(static_cast<uint32_t>(newYear2024), static_cast<uint32_t>(newYear2024 >> 32)),
            "Mon, 01 Jan 2024 00:00:00 +0000");
  const uint64_t leap = (951782399ULL + 11644473600ULL) * 10000000ULL + 9999999ULL;  // 2000-02-28 23:59:59.9999999
  // 9,999,999 extra ticks are just under a full second, and the result still reads 23:59:59 rather
  // than moving into 29 February, so the fraction is cut off rather than rounded.
  EXPECT_EQ(FormatHeaderDate(static_cast<uint32_t>(leap), static_cast<uint32_t>(leap >> 32)),
            "Mon, 28 Feb 2000 23:59:59 +0000");
  // A single tick already gives a date, so the empty result for zero in both halves means zero is
  // treated as no date rather than as the epoch.
  EXPECT_EQ(FormatHeaderDate(1, 0), "Mon, 01 Jan 1601 00:00:00 +0000");
  EXPECT_EQ(FormatHeaderDate(0, 0x80000000u), "");  // beyond what the conversion takes
}

TEST(EngineUtils, FindWkhtmltopdfSearchesOnWhenTheVariableNamesNothing) {
  const testsupport::TempFolder baseFolder("eutil");
  const std::string& base = baseFolder.path();
  WriteFileBytes(base + "/renderer", "");
  std::optional<testsupport::ScopedEnv> named;
  // The variable names an existing file, and that path is returned as given.
  named.emplace(kWkhtmltopdfEnv, base + "/renderer");
  EXPECT_EQ(FindWkhtmltopdf(), W(base + "/renderer"));

  const std::string tools = platform::ExecutableFolder() + "/tools";
  // hadTools records whether the tools folder was already there, so the cleanup removes the folder
  // only when this test created it.
  const bool hadTools = Exists(tools);
  mkdir(tools.c_str(), 0755);
  WriteFileBytes(tools + "/wkhtmltopdf", "");
  named.reset();
  // Now the variable names a missing file, so the search goes on to the tools folder beside the
  // program.
  named.emplace(kWkhtmltopdfEnv, base + "/missing");
  EXPECT_EQ(FindWkhtmltopdf(), W(tools + "/wkhtmltopdf"));
  unlink((tools + "/wkhtmltopdf").c_str());
  if (!hadTools) rmdir(tools.c_str());
  named.reset();

  EXPECT_EQ(NormalizePathText(L"/a/b/../../c/./d"), L"/c/d");
  // A '..' above the root stays at '/', so the resolution never climbs out of the root.
  EXPECT_EQ(NormalizePathText(L"/a/../../.."), L"/");
}

}  // namespace
}  // namespace tovrin
