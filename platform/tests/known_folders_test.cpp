/*
 * Checks where the known folders resolve: the running test executable, the XDG variables against
 * HOME, and a per-user temporary folder under TMPDIR. That folder must have mode 0700 and be a
 * real folder; an open mode or a link in its place makes the lookup return an empty string.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/tests/test_support.h"

namespace {

using testsupport::ScopedEnv;

TEST(KnownFolders, ExecutableFolderHoldsThisTest) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.substr(0, platform::ExecutableFolder().size()), platform::ExecutableFolder());
  // Ties the test to the name of the test binary.
  EXPECT_EQ(platform::ExecutableBaseName(), "platform_tests");
}

TEST(KnownFolders, XdgVariablesWinOverHome) {
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(platform::ConfigFolder(), "/cfg");
    EXPECT_EQ(platform::RoamingDataFolder(), "/data");
  }
  const ScopedEnv config("XDG_CONFIG_HOME", "relative");  // not absolute: ignored, as the XDG rules say
  const ScopedEnv data("XDG_DATA_HOME", nullptr);
  const ScopedEnv home("HOME", "/home/someone");
  // The relative XDG_CONFIG_HOME is passed over, so both folders fall back to paths under HOME.
  EXPECT_EQ(platform::ConfigFolder(), "/home/someone/.config");
  EXPECT_EQ(platform::RoamingDataFolder(), "/home/someone/.local/share");
}

TEST(KnownFolders, PrivateTempFolderIsOursAndClosed) {
  const testsupport::TempFolder baseFolder("kf");
  const std::string& base = baseFolder.path();
  const ScopedEnv tmpdir("TMPDIR", base);
  const std::string dir = platform::PrivateTempFolder();
  // The folder name carries the effective user id, e.g. euid 1000 gives base + "/tamberlyn-1000".
  ASSERT_EQ(dir, base + "/tamberlyn-" + std::to_string(geteuid()));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others may enter is refused, not silently used.
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(platform::PrivateTempFolder(), "");
  chmod(dir.c_str(), 0700);

  // So is a link planted where the folder should be.
  const testsupport::TempFolder otherFolder("kf");
  const std::string& other = otherFolder.path();
  // The folder is removed first so that the link can take its name.
  rmdir(dir.c_str());
  ASSERT_EQ(symlink(other.c_str(), dir.c_str()), 0);
  EXPECT_EQ(platform::PrivateTempFolder(), "");

  // Without XDG_RUNTIME_DIR the runtime folder is private too.
  unlink(dir.c_str());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  // With no XDG_RUNTIME_DIR the runtime folder is the "run" folder inside the private temporary
  // folder.
  EXPECT_EQ(platform::RuntimeFolder(), dir + "/run");
}

}  // namespace
