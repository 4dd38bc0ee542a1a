// Opening an archive the system's file cache does not hold: what the open
// fetches from the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/pst_archive.h"
#include "archive/source/engine_source.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/tests/captured_log.h"
#include "platform/fault_guard.h"
#include "platform/path_text.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

testing::CapturedLog gLog;

class ColdOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.Clear();
    gLog.Install();
    platform::InstallFaultGuardHandler();
    SetEngineSourceOpener({});
  }
  void TearDown() override { SetLogSink(nullptr); }
};

// Bytes the system has fetched from storage for this process so far.
uint64_t DiskBytesSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return 0;
}

// Has the system forget its cached pages of `path`, written out first.
void DropFromCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// What reading the whole file fetches from storage.
uint64_t DiskBytesOfPlainRead(const std::string& path) {
  const uint64_t before = DiskBytesSoFar();
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(size_t{1} << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
  return DiskBytesSoFar() - before;
}

// From a cold cache, the open with its folder tree fetches the archive's
// index (its B-tree pages, the folders' tables, the name map), which grows
// with the messages, not the messages' bytes: 4,000 messages with large
// attachments fetch less than a tenth of the file. The warming behind the
// tree then brings in the rest.
TEST_F(ColdOpen, FetchesTheIndexNotTheFileThenWarmsTheRestBehind) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const testsupport::TempFolder dir("coldopen");
  pstformat::gen::GenOptions gen;
  gen.seed = 67;
  gen.messages = 4000;
  gen.attachmentShare = 0.3;
  gen.attachmentSize = 40000;
  gen.folders = 6;
  const std::string parts = dir / "gen";
  fs::create_directories(parts);
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, parts);
  const std::string file = dir / "archive.pst";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(platform::WideToUtf8(built.writer), platform::WideToUtf8(built.seed),
                                            made.manifests, file),
            "");
  fs::remove_all(parts);
  const uint64_t fileBytes = fs::file_size(file);

  // Only where the system counts what it fetches for a process (and the
  // file lies on a disk, not in memory) does the count tell anything.
  DropFromCache(file);
  if (DiskBytesOfPlainRead(file) < fileBytes / 10 * 9) {
    GTEST_SKIP() << "the system does not count the bytes it fetches from storage for this file";
  }

  DropFromCache(file);
  PstArchive archive;
  std::string error;
  const uint64_t before = DiskBytesSoFar();
  ASSERT_TRUE(archive.Open(platform::Utf8ToWide(file).c_str(), error, true)) << error;
  const uint64_t fetched = DiskBytesSoFar() - before;
  EXPECT_GE(archive.folders.size(), 7u) << "the six generated folders below the mail root";
  EXPECT_LT(fetched, fileBytes / 10) << "fetched " << fetched << " of " << fileBytes << " bytes";

  archive.WarmFileBehindTree();
  for (int i = 0; i < 6000 && gLog.LinesWith("pst_warm | done").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gLog.LinesWith("pst_warm | done").size(), 1u);
  EXPECT_LT(DiskBytesOfPlainRead(file), fileBytes / 10) << "a read after the warming finds the file in the cache";
}

}  // namespace
}  // namespace tovrin
