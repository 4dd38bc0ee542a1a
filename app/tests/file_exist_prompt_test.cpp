/*
 * Tests the handling of already existing target files: the existence check, the choice of a free
 * "_new(n)" name and the prompt protocol that turns user answers into write, overwrite, rename or
 * skip decisions. Each test works in its own temporary folder named after the process id and test
 * name. FileExistProtocol calls the prompt callback only for taken names, keeps any "all" answer
 * until Reset, and serializes concurrent callers so they share one prompt and reserve distinct new
 * names.
 */
#include "app/file_exist_prompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;

class FileExistPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file-exist-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Restores owner rights on the folder before removal so remove_all can delete its entries.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path Touch(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    return p;
  }
  fs::path dir_;
};

TEST_F(FileExistPromptTest, ExistenceCountsUnreadableFilesAndDanglingLinks) {
  const fs::path locked = Touch("locked.pst");
  ::chmod(locked.c_str(), 0);
  fs::create_symlink(dir_ / "nowhere.pst", dir_ / "dangling.pst");
  // A file with no permissions and a link to nothing both count as existing, because the name
  // itself is taken.
  EXPECT_TRUE(PathExists(locked));
  EXPECT_TRUE(PathExists(dir_ / "dangling.pst"));
  EXPECT_TRUE(PathExists(dir_));
  EXPECT_FALSE(PathExists(dir_ / "absent.pst"));
  EXPECT_FALSE(PathExists(fs::path()));
  // A free name is never one of them.
  ::chmod(Touch("locked_new(1).pst").c_str(), 0);
  fs::create_symlink(dir_ / "nowhere.pst", dir_ / "locked_new(2).pst");
  // Slots 1 and 2 are taken by an unreadable file and a dangling link, so the first free number is
  // 3.
  EXPECT_EQ(MakeUniqueName(locked), dir_ / "locked_new(3).pst");
}

TEST_F(FileExistPromptTest, UniqueNameGoesBeforeTheLastDot) {
  struct Case {
    std::string file, expected;
  } cases[] = {
      {"box-dedup.pst", "box-dedup_new(1).pst"},
      {"a.b.jpg", "a.b_new(1).jpg"},
      {"noext", "noext_new(1)"},
      {".pst", "_new(1).pst"},
  };
  // The suffix goes before the last dot only; a name that is only an extension gets an empty stem.
  for (const Case& c : cases) EXPECT_EQ(MakeUniqueName(dir_ / c.file), dir_ / c.expected) << c.file;
  // The first free number, not one past the highest.
  Touch("x_new(1).png");
  Touch("x_new(3).png");
  EXPECT_EQ(MakeUniqueName(dir_ / "x.png"), dir_ / "x_new(2).png");
  // The extra predicate marks slot 2 as taken, slot 3 exists on disk, so the result skips to 4.
  EXPECT_EQ(MakeUniqueName(dir_ / "x.png", [&](const fs::path& p) { return p == dir_ / "x_new(2).png"; }),
            dir_ / "x_new(4).png");
}

TEST_F(FileExistPromptTest, ProtocolFollowsEachAnswer) {
  struct Case {
    FileExistAnswer answer;
    FileExistAction action;
    bool sticky;
  } cases[] = {
      {FileExistAnswer::Overwrite, FileExistAction::kOverwrite, false},
      {FileExistAnswer::OverwriteAll, FileExistAction::kOverwrite, true},
      {FileExistAnswer::Rename, FileExistAction::kRename, false},
      {FileExistAnswer::RenameAll, FileExistAction::kRename, true},
      {FileExistAnswer::Skip, FileExistAction::kSkip, false},
      {FileExistAnswer::SkipAll, FileExistAction::kSkip, true},
  };
  const fs::path a = Touch("a.jpg");
  const fs::path b = Touch("b.jpg");
  for (const Case& c : cases) {
    int prompts = 0;
    FileExistProtocol protocol([&](const fs::path& p) {
      EXPECT_TRUE(p == a || p == b);
      ++prompts;
      return c.answer;
    });
    // A free name is written directly, without asking.
    EXPECT_EQ(protocol.Decide(dir_ / "free.jpg").action, FileExistAction::kWrite);
    EXPECT_EQ(prompts, 0) << "no question for a free name";
    for (const fs::path& existing : {a, b}) {
      const FileExistDecision d = protocol.Decide(existing);
      EXPECT_EQ(d.action, c.action) << static_cast<int>(c.answer);
      if (c.action == FileExistAction::kRename) {
        // A rename target must be free and stay in the same folder as the original.
        EXPECT_FALSE(PathExists(d.path));
        EXPECT_EQ(d.path.parent_path(), dir_);
      } else if (c.action == FileExistAction::kOverwrite) {
        EXPECT_EQ(d.path, existing);
      } else {
        // A skip carries no path.
        EXPECT_TRUE(d.path.empty());
      }
    }
    // An "all" answer is asked once and answers the rest of the run.
    EXPECT_EQ(prompts, c.sticky ? 1 : 2) << static_cast<int>(c.answer);
    EXPECT_EQ(protocol.Sticky().has_value(), c.sticky);
    protocol.Reset();
    EXPECT_FALSE(protocol.Sticky().has_value());
    // After Reset a sticky answer no longer applies, so prompts rises by one for both kinds of
    // answer.
    protocol.Decide(a);
    EXPECT_EQ(prompts, c.sticky ? 2 : 3) << "a new run asks again";
  }
}

TEST_F(FileExistPromptTest, OutOfRangeChoiceAndMissingPromptSkip) {
  // Choices outside the answer range fall back to Skip; 3 maps to RenameAll.
  EXPECT_EQ(FileExistAnswerFromChoice(-1), FileExistAnswer::Skip);
  EXPECT_EQ(FileExistAnswerFromChoice(6), FileExistAnswer::Skip);
  EXPECT_EQ(FileExistAnswerFromChoice(3), FileExistAnswer::RenameAll);
  FileExistProtocol protocol(nullptr);
  // With no prompt callback a taken name is skipped.
  EXPECT_EQ(protocol.Decide(Touch("a.jpg")).action, FileExistAction::kSkip);
}

// Parallel items share one prompt and never get the same new name, although
// none of them has written its file yet.
TEST_F(FileExistPromptTest, ParallelCallersPromptOnceAndRenameApart) {
  const fs::path existing = Touch("same.jpg");
  std::atomic<int> prompts{0};
  FileExistProtocol protocol([&](const fs::path&) {
    ++prompts;
    // The delay keeps the question open while the other threads arrive, so they must wait for its
    // answer instead of asking again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FileExistAnswer::RenameAll;
  });
  std::vector<fs::path> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      const FileExistDecision d = protocol.Decide(existing);
      EXPECT_EQ(d.action, FileExistAction::kRename);
      got[i] = d.path;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(prompts.load(), 1);
  // Eight distinct paths show that each rename reserved its name before the next caller picked
  // one.
  EXPECT_EQ(std::set<fs::path>(got.begin(), got.end()).size(), got.size());
  // A reserved name counts as taken for a later caller even under its own name.
  EXPECT_EQ(protocol.Decide(dir_ / "same_new(1).jpg").action, FileExistAction::kRename);
}

}  // namespace
}  // namespace app
