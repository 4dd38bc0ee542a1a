#include "window/frame/folder_scan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/text.h"
#include "window/frame/received_paths.h"

namespace window {
namespace {

namespace fs = std::filesystem;

class FolderScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scan_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub");
    for (const char* name : {"a.PST", "b.ost", "c.txt", ".hidden.pst", "sub/d.pst"}) std::ofstream(root_ / name) << "x";
    fs::create_directory_symlink(root_, root_ / "sub" / "loop");  // a link back up: a loop
    fs::create_symlink(root_ / "b.ost", root_ / "sub" / "e.ost");   // a link to a file is a file
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::wstring> Scan(const std::wstring& folder, bool descend) {
    std::vector<std::wstring> files;
    std::atomic<bool> stop{false};
    ScanFolder(folder, descend, stop, [&](const std::wstring& p) { files.push_back(p); },
               std::chrono::milliseconds(0));
    return files;
  }
  static std::vector<std::wstring> Archives(const std::vector<std::wstring>& files) {
    std::vector<std::wstring> out;
    for (const auto& f : files) {
      if (IsArchivePath(f)) out.push_back(f);
    }
    return out;
  }
  std::wstring Root() const { return platform::Utf8ToWide(root_.string()); }

  fs::path root_;
};

TEST_F(FolderScanTest, FindsTheFolderFilesAndNeverFollowsAFolderLink) {
  const std::wstring r = Root();
  // Every file is handed over (the window keeps the archives); folders
  // are not.
  EXPECT_EQ(Scan(r, false), (std::vector<std::wstring>{r + L"/.hidden.pst", r + L"/a.PST", r + L"/b.ost", r + L"/c.txt"}));
  EXPECT_EQ(Archives(Scan(r, false)).size(), 3u);  // a.PST, b.ost and the dot file
  // With sub-folders: the loop link is skipped, the file link is a file.
  EXPECT_EQ(Archives(Scan(r, true)), (std::vector<std::wstring>{r + L"/.hidden.pst", r + L"/a.PST", r + L"/b.ost",
                                                                r + L"/sub/d.pst", r + L"/sub/e.ost"}));
  // A trailing separator gives the same paths; a folder that cannot be
  // listed gives none.
  EXPECT_EQ(Scan(r + L"/", false), Scan(r, false));
  EXPECT_TRUE(Scan(r + L"/missing", true).empty());
}

TEST_F(FolderScanTest, StopEndsTheWalkAtTheNextEntry) {
  std::atomic<bool> stop{false};
  std::vector<std::wstring> files;
  ScanFolder(Root(), true, stop, [&](const std::wstring& p) {
    files.push_back(p);
    stop = true;
  }, std::chrono::milliseconds(0));
  EXPECT_EQ(files.size(), 1u);
}

TEST_F(FolderScanTest, FoldersHandedOverDuringAScanQueueForTheOneThread) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::set<std::thread::id> threads;
  std::vector<std::wstring> files;
  std::atomic<int> done{0};
  FolderScanner scanner(
      [&](const std::wstring& p) {
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        files.push_back(p);
        cv.wait(lock, [&] { return release; });  // the window is busy with the first file
      },
      [&] { ++done; }, std::chrono::milliseconds(0));
  const std::wstring r = Root();
  ASSERT_TRUE(scanner.Add(r, false));
  ASSERT_TRUE(scanner.Add(r + L"/sub", false));
  ASSERT_TRUE(scanner.Add(r + L"/sub", false));
  EXPECT_TRUE(scanner.Busy());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // (The bound only ends a hang, far above what a busy machine takes.)
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (scanner.Busy() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(scanner.Busy());
  scanner.Stop();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(files.size(), 4u + 2u + 2u);  // the sub-folder twice, each its two files

  // A cancelled scan drops what was queued; the next one starts afresh.
  files.clear();
  release = false;
  ASSERT_TRUE(scanner.Add(r, false));
  ASSERT_TRUE(scanner.Add(r + L"/sub", false));
  scanner.RequestStop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  scanner.Stop();
  EXPECT_LE(files.size(), 1u);
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace window
