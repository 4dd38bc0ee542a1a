#include "archive/pstwrite/spent_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// Folders of files handed over faster than they go: the ones still there
// after each hand-over are never more than those allowed to wait and the
// one being deleted, and every one is gone once the deleter finishes; a
// folder handed over after that goes at once.
TEST(SpentFolders, DeletedInTheBackgroundWithABoundedBacklog) {
  for (const size_t waiting : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(waiting);
    TempFolder dir;
    std::vector<fs::path> folders;
    for (int i = 0; i < 8; ++i) {
      folders.push_back(dir / ("att.done." + std::to_string(i)));
      fs::create_directories(folders.back() / "inner");
      for (int f = 0; f < 200; ++f) std::ofstream(folders.back() / ("m" + std::to_string(f) + ".bin")) << f;
    }
    SpentFolderDeleter deleter(waiting);
    for (size_t i = 0; i < folders.size(); ++i) {
      deleter.Delete(folders[i].string() + "/");
      size_t left = 0;
      for (size_t j = 0; j <= i; ++j) left += fs::exists(folders[j]) ? 1 : 0;
      EXPECT_LE(left, waiting + 1) << "after folder " << i;
    }
    deleter.Finish();
    for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
    const fs::path late = dir / "att.done.late";
    fs::create_directories(late);
    std::ofstream(late / "m.bin") << 1;
    deleter.Delete(late.string() + "/");
    EXPECT_FALSE(fs::exists(late));
  }
}

// The deleter's thread ends whenever the queue runs empty and starts again
// with the next folder; a folder handed over without waiting for room joins
// the queue beyond the bound. Every one is gone once the deleter finishes.
TEST(SpentFolders, EveryFolderGoesWhetherItsThreadRanOnOrStartedAgain) {
  TempFolder dir;
  auto make = [&](const std::string& name) {
    const fs::path folder = dir / name;
    fs::create_directories(folder / "inner");
    for (int f = 0; f < 50; ++f) std::ofstream(folder / "inner" / ("m" + std::to_string(f) + ".bin")) << f;
    return folder;
  };
  SpentFolderDeleter deleter(0);
  std::vector<fs::path> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(make("in_turn." + std::to_string(i)));
    // With no room for a waiting folder, each waits for the one before.
    deleter.Delete(folders.back().string() + "/");
    if (i > 0) {
      EXPECT_FALSE(fs::exists(folders[static_cast<size_t>(i) - 1]));
    }
  }
  for (int i = 0; i < 4; ++i) {
    folders.push_back(make("at_once." + std::to_string(i)));
    deleter.Delete(folders.back().string() + "/", false);
  }
  deleter.Finish();
  for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace tovrin
