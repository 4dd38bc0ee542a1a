#include "platform/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"
#include "platform/tests/test_support.h"

namespace {

constexpr size_t kChunk = 1 << 20;

// Writes `size` bytes to `path`, makes them durable and drops the file's
// pages in [from, from + length) from the cache (0 length: to the end).
void DropPages(const std::string& path, off_t from, off_t length) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, from, length, POSIX_FADV_DONTNEED), 0);
  close(fd);
}

// A file already in the cache costs no read at all, and one that is not is
// read once, never more than its size; a hole dropped from the cache is all
// that is read again.
TEST(FileCache, ReadsOnlyWhatTheCacheLacks) {
  const testsupport::TempFolder dir("filecache");
  const std::string file = dir / "archive.bin";
  const size_t size = 6 * kChunk + 12345;  // not a whole number of pages
  ASSERT_TRUE(platform::WriteWholeFile(file, std::string(size, 'x')));
  DropPages(file, 0, 0);

  uint64_t cold = 0, warm = 1, hole = 0;
  ASSERT_TRUE(platform::WarmFileCache(file, kChunk, &cold));
  // tmpfs keeps every file in memory: nothing is ever absent from its cache.
  if (cold == 0) GTEST_SKIP() << "the temporary folder's file system drops no pages";
  EXPECT_LE(cold, size);
  ASSERT_TRUE(platform::WarmFileCache(file, kChunk, &warm));
  EXPECT_EQ(warm, 0u);

  DropPages(file, 2 * kChunk, kChunk);
  ASSERT_TRUE(platform::WarmFileCache(file, kChunk, &hole));
  EXPECT_GT(hole, 0u);
  EXPECT_LE(hole, size - 2 * kChunk);  // nothing before the hole
}

TEST(FileCache, MissingAndEmptyFiles) {
  const testsupport::TempFolder dir("filecache");
  uint64_t read = 7;
  EXPECT_FALSE(platform::WarmFileCache(dir / "missing.bin", kChunk, &read));
  ASSERT_TRUE(platform::WriteWholeFile(dir / "empty.bin", ""));
  EXPECT_TRUE(platform::WarmFileCache(dir / "empty.bin", kChunk, &read));
  EXPECT_EQ(read, 0u);
}

}  // namespace
