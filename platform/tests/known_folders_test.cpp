#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string MakeTemp() {
  std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kf-XXXXXX";
  return mkdtemp(t.data()) ? t : std::string();
}

TEST(KnownFolders, ExecutableFolderHoldsThisTest) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.substr(0, platform::ExecutableFolder().size()), platform::ExecutableFolder());
  EXPECT_EQ(platform::ExecutableBaseName(), "platform_tests");
}

TEST(KnownFolders, XdgVariablesWinOverHome) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(platform::ConfigFolder(), "/cfg");
  EXPECT_EQ(platform::RoamingDataFolder(), "/data");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::ConfigFolder(), "/home/someone/.config");
  EXPECT_EQ(platform::RoamingDataFolder(), "/home/someone/.local/share");
}

TEST(KnownFolders, PrivateTempFolderIsOursAndClosed) {
  const std::string base = MakeTemp();
  ASSERT_FALSE(base.empty());
  setenv("TMPDIR", base.c_str(), 1);
  const std::string dir = platform::PrivateTempFolder();
  ASSERT_EQ(dir, base + "/tamberlyn-" + std::to_string(geteuid()));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others may enter is refused, not silently used.
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(platform::PrivateTempFolder(), "");
  chmod(dir.c_str(), 0700);

  // So is a link planted where the folder should be.
  const std::string other = MakeTemp();
  rmdir(dir.c_str());
  ASSERT_EQ(symlink(other.c_str(), dir.c_str()), 0);
  EXPECT_EQ(platform::PrivateTempFolder(), "");

  // Without XDG_RUNTIME_DIR the runtime folder is private too.
  unlink(dir.c_str());
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::RuntimeFolder(), dir + "/run");
}

}  // namespace
