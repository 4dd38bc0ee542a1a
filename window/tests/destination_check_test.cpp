#include "window/archive_panel/destination_check.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/locale_manager.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace window {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("dest_check_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::wstring W(const std::string& below) const { return platform::WidenPath((path_ / below).string()); }

 private:
  fs::path path_;
};

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Runs `check` in a child process with a mount table of its own, in which
// `mountOn` holds a fresh tmpfs mounted with `flags` and `options` (and,
// `asUser` set, as an ordinary user): how a read-only or a full drive, and
// a folder the user may not write to, are had without touching the
// machine's own. The child's exit code is what `check` returned; kNoSetup
// when the child could not be set up (not allowed here).
constexpr int kNoSetup = 100;
int InChild(const fs::path& mountOn, unsigned long flags, const char* options, bool asUser,
            const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!mountOn.empty()) {
      if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoSetup);
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoSetup);
      if (::mount("tmpfs", mountOn.c_str(), "tmpfs", flags, options) != 0) ::_exit(kNoSetup);
    }
    if (asUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kNoSetup);
    ::_exit(check());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ProblemIn(const std::wstring& folder) { return static_cast<int>(PrepareDestination(folder).problem); }

TEST(DestinationCheckTest, AMissingFolderIsMadeAndAUsableOneKeepsNothingOfTheTrial) {
  const TempDir dir;
  const std::wstring deep = dir.W("Ausgabe ✓ 出力/2024") + L"/";
  const DestinationCheck made = PrepareDestination(deep);
  EXPECT_EQ(made.problem, DestinationProblem::kNone);
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(fs::is_directory(dir.path() / "Ausgabe ✓ 出力/2024"));
  EXPECT_TRUE(Entries(dir.path() / "Ausgabe ✓ 出力/2024").empty());

  const DestinationCheck again = PrepareDestination(dir.W("Ausgabe ✓ 出力"));  // no separator at the end
  EXPECT_EQ(again.problem, DestinationProblem::kNone);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(Entries(dir.path() / "Ausgabe ✓ 出力"), std::vector<std::string>{"2024"});
}

TEST(DestinationCheckTest, AFileWhereTheFolderShouldBeIsNoFolder) {
  const TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(PrepareDestination(dir.W("file")).problem, DestinationProblem::kNotAFolder);
  EXPECT_EQ(PrepareDestination(dir.W("file/below/")).problem, DestinationProblem::kNotAFolder);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(PrepareDestination(L"").problem, DestinationProblem::kNotCreated);
}

// A read-only drive, a full one and a folder the user may not write to,
// each found before a run; nothing is left on them.
TEST(DestinationCheckTest, ReadOnlyFullAndForbiddenDestinationsAreFoundBeforeARun) {
  const TempDir dir;
  const fs::path mount = dir.path() / "drive";
  fs::create_directories(mount);
  const std::wstring drive = platform::WidenPath(mount.string()) + L"/";

  int readOnly = InChild(mount, MS_RDONLY, "size=1m", false, [&] { return ProblemIn(drive); });
  if (readOnly == kNoSetup) GTEST_SKIP() << "no mount table of its own here";
  EXPECT_EQ(readOnly, static_cast<int>(DestinationProblem::kReadOnly));
  EXPECT_EQ(InChild(mount, MS_RDONLY, "size=1m", false, [&] { return ProblemIn(drive + L"new/sub/"); }),
            static_cast<int>(DestinationProblem::kReadOnly));

  // Full: a filler takes every block; the trial file must not stay.
  EXPECT_EQ(InChild(mount, 0, "size=256k", false,
                    [&] {
                      {
                        std::ofstream filler(mount / "filler", std::ios::binary);
                        const std::string block(4096, 'x');
                        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
                        }
                      }
                      const int problem = ProblemIn(drive);
                      return Entries(mount) == std::vector<std::string>{"filler"} ? problem : 99;
                    }),
            static_cast<int>(DestinationProblem::kFull));

  // Root may write anywhere: the forbidden folder is tried as a user.
  fs::create_directories(dir.path() / "forbidden");
  fs::permissions(dir.path() / "forbidden", fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  const std::wstring forbidden = dir.W("forbidden") + L"/";
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(InChild({}, 0, nullptr, root, [&] { return ProblemIn(forbidden); }),
            static_cast<int>(DestinationProblem::kNoPermission));
  EXPECT_EQ(InChild({}, 0, nullptr, root, [&] { return ProblemIn(forbidden + L"new/"); }),
            static_cast<int>(DestinationProblem::kNoPermission));
  EXPECT_TRUE(Entries(dir.path() / "forbidden").empty());
}

// The words for each problem name the folder and say why, as the user
// would; a write that failed elsewhere points to the log, never shows the
// writer's own text.
TEST(DestinationCheckTest, ProblemsAreToldInTheUsersWords) {
  const TextLookup texts(*app::GetLocaleManager());
  struct Case {
    DestinationProblem problem;
    const wchar_t* why;
  } cases[] = {
      {DestinationProblem::kReadOnly, L"The folder lies on a read-only drive."},
      {DestinationProblem::kFull, L"The folder's drive is full."},
      {DestinationProblem::kNoPermission, L"You have no permission to write to the folder."},
      {DestinationProblem::kNotCreated, L"The folder does not exist and cannot be created."},
      {DestinationProblem::kNotAFolder, L"A file of that name is there, not a folder."},
      {DestinationProblem::kCannotWrite, L"The reason is recorded in the program's log"},
  };
  for (const Case& c : cases) {
    const std::wstring text = DescribeDestinationProblem(c.problem, L"/media/Ausgabe ✓/", texts);
    EXPECT_EQ(text.rfind(L"The results cannot be written to the destination folder:\r\n/media/Ausgabe ✓/\r\n\r\n", 0),
              0u)
        << platform::WideToUtf8(text);
    EXPECT_NE(text.find(c.why), std::wstring::npos) << platform::WideToUtf8(text);
  }
  EXPECT_EQ(DescribeWriteFailure(true, L"/out/a-dedup.pst", DestinationProblem::kFull),
            L"The cleaned archive could not be written:\r\n/out/a-dedup.pst\r\n\r\nThe folder's drive is full.");
  EXPECT_EQ(DescribeWriteFailure(false, L"/out/a-duplicates.pst", DestinationProblem::kNone),
            L"The duplicates archive was not written:\r\n/out/a-duplicates.pst\r\nThe reason is recorded in the "
            L"program's log (Help > Send log to support).");
}

}  // namespace
}  // namespace window
