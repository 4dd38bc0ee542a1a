#include "archive/pstwrite/chunk_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tests/test_support.h"

namespace tovrin {
namespace {

using Kind = ChunkFileWriter::Kind;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;

// Many files through a queue far smaller than they are together, one file
// larger than the whole queue among them: every file arrives whole, with
// threads and without.
TEST(ChunkFiles, EveryFileArrivesThroughABoundedQueue) {
  for (const int threads : {0, 1, 2}) {
    SCOPED_TRACE(threads);
    TempFolder dir;
    {
      ChunkFileWriter files(threads, 256);
      for (int i = 0; i < 300; ++i) {
        const std::string data = i == 150 ? std::string(4096, 'L') : std::string(60 + i % 7, char('a' + i % 26));
        EXPECT_TRUE(files.Write(dir / std::to_string(i), data, i % 2 == 0 ? Kind::kAttachment : Kind::kProperty));
      }
      EXPECT_TRUE(files.Finish());
    }
    for (int i = 0; i < 300; ++i) {
      const std::string data = i == 150 ? std::string(4096, 'L') : std::string(60 + i % 7, char('a' + i % 26));
      ASSERT_EQ(ReadFileBytes(dir / std::to_string(i)), data) << i;
    }
  }
}

// A file thread keeps the folder it last wrote in open: files that go to
// folders in turn (one named in any script) each land in their own folder,
// never in the one held before.
TEST(ChunkFiles, FilesGoingToFoldersInTurnEachLandInTheirOwn) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TempFolder dir;
    const std::filesystem::path folders[] = {dir / "att", dir / "att next 📎", dir / "att"};
    for (const auto& folder : folders) std::filesystem::create_directories(folder);
    {
      ChunkFileWriter files(threads);
      for (int i = 0; i < 90; ++i) {
        const std::filesystem::path& folder = folders[(i / 5) % 3];
        EXPECT_TRUE(files.Write(folder / ("f" + std::to_string(i)), std::to_string(i), Kind::kAttachment));
      }
      EXPECT_TRUE(files.Finish());
    }
    for (int i = 0; i < 90; ++i) {
      const std::filesystem::path& folder = folders[(i / 5) % 3];
      ASSERT_EQ(ReadFileBytes(folder / ("f" + std::to_string(i))), std::to_string(i)) << i;
      for (const auto& other : folders) {
        if (other != folder) {
          EXPECT_FALSE(std::filesystem::exists(other / ("f" + std::to_string(i)))) << i;
        }
      }
    }
  }
}

// A file that cannot be made fails the writer; only without threads is that
// known at once. Taking back what was made removes the files it made, not a
// folder that took a file's name.
TEST(ChunkFiles, AFailedFileFailsTheWriterAndOnlyMadeFilesAreTakenBack) {
  for (const int threads : {0, 1}) {
    for (const Kind kind : {Kind::kAttachment, Kind::kProperty}) {
      SCOPED_TRACE(threads);
      TempFolder dir;
      std::filesystem::create_directories(dir / "taken");
      ChunkFileWriter files(threads);
      EXPECT_TRUE(files.Write(dir / "before", "x", kind));
      EXPECT_EQ(files.Write(dir / "taken", "y", kind), threads > 0);
      EXPECT_TRUE(files.Write(dir / "after", "z", kind));
      EXPECT_FALSE(files.Finish());
      EXPECT_EQ(ReadFileBytes(dir / "after"), "z");
      files.RemoveCreated();
      EXPECT_FALSE(std::filesystem::exists(dir / "before"));
      EXPECT_FALSE(std::filesystem::exists(dir / "after"));
      EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
    }
  }
}

}  // namespace
}  // namespace tovrin
