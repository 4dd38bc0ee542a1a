/*
 * Checks the file helpers against a temporary folder and a pipe. Written then appended text reads
 * back joined, and rotation moves a file to its ".1" name only once its size is above the limit.
 * Writes into a missing folder fail, and WriteAll keeps writing until a whole large buffer has
 * passed through a pipe.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/tests/test_support.h"

namespace {

TEST(FileIo, WritesAppendsAndRotatesAboveTheLimit) {
  const testsupport::TempFolder dir("fileio");
  const std::string file = dir / "log.txt";
  EXPECT_FALSE(platform::PathExists(file));
  ASSERT_TRUE(platform::WriteWholeFile(file, "0123456789"));
  ASSERT_TRUE(platform::AppendToFile(file, "ab"));
  EXPECT_EQ(testsupport::ReadFileBytes(file), "0123456789ab");
  EXPECT_TRUE(platform::IsRegularFile(file));
  EXPECT_TRUE(platform::PathExists(dir.path()));
  EXPECT_FALSE(platform::IsRegularFile(dir.path()));

  platform::RotateFileAbove(file, 12);  // not above the limit: stays
  EXPECT_FALSE(platform::PathExists(file + ".1"));
  // At 11 the 12-byte file is above the limit, so it moves whole to the ".1" name and leaves no
  // file at the old path; the next append then starts a new file.
  platform::RotateFileAbove(file, 11);
  EXPECT_EQ(testsupport::ReadFileBytes(file + ".1"), "0123456789ab");
  EXPECT_FALSE(platform::PathExists(file));
  ASSERT_TRUE(platform::AppendToFile(file, "new"));
  EXPECT_EQ(testsupport::ReadFileBytes(file), "new");

  EXPECT_FALSE(platform::WriteWholeFile(dir / "missing/x.txt", "x"));
  EXPECT_FALSE(platform::AppendToFile(dir / "missing/x.txt", "x"));
  EXPECT_FALSE(platform::PathExists(""));
}

TEST(FileIo, WriteAllGoesOnAfterShortWritesAndFailsOnAClosedEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string big(1 << 20, 'x');  // more than a pipe holds at once
  std::string got;
  // The reader drains the pipe while WriteAll runs; without it the pipe fills and the write blocks
  // for good.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(platform::WriteAll(fds[1], big));
  // Closing the write end gives the reader end-of-file, so its loop ends and join returns.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, big);
  EXPECT_FALSE(platform::WriteAll(-1, "x"));
}

}  // namespace
