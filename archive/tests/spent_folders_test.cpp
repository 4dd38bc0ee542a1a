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

}  // namespace
}  // namespace tovrin
