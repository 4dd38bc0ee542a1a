/*
 * Checks that the dump name FormatCrashDumpName writes is one that IsCrashDumpName accepts, and
 * which other names that test accepts.
 */
#include "app/crash_dump_name.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

TEST(CrashDumpName, WrittenAndFoundByTheSameRule) {
  char name[32];
  ASSERT_TRUE(FormatCrashDumpName({2024, 3, 7, 9, 5, 2}, name, sizeof name));
  EXPECT_STREQ(name, "crash-20240307-090502.dmp");
  EXPECT_TRUE(IsCrashDumpName(name));
  EXPECT_FALSE(FormatCrashDumpName({2024, 3, 7, 9, 5, 2}, name, 25));  // no room for the terminator

  // Only the "crash-" start and the ".dmp" end decide, and case counts: "crash-.dmp" passes while
  // "Crash-…" and "crash.dmp" do not.
  const struct {
    const char* name;
    bool isDump;
  } cases[] = {
      {"crash-x.dmp", true},       // other versions' names are found too
      {"crash-.dmp", true},
      {"crash.dmp", false},
      {"crash-20240307.txt", false},
      {"Crash-20240307-090502.dmp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCrashDumpName(c.name), c.isDump) << c.name;
}

}  // namespace
}  // namespace app
