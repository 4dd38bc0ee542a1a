// The file a test over the in-memory libpff opens.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "archive/tests/fake_libpff.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin::testing {

// Makes a fresh temporary folder "<prefix>-XXXXXX" holding a stand-in
// "archive.pst" and points `fake` at it: the fake opens only its own path,
// which must exist on disk for the open's existence check. The folder is
// TMPDIR until `tmpdir` is reset, so the engine's temporary files stay in it
// and later tests in the same process see the harness's folder again.
// Returns the folder.
inline std::string UseStandInArchive(FakeLibpff& fake, const std::string& prefix,
                                     std::optional<testsupport::ScopedEnv>& tmpdir) {
  const std::string dir = testsupport::MakeTempFolder(prefix);
  tmpdir.emplace("TMPDIR", dir);
  const std::string file = dir + "/archive.pst";
  std::ofstream(file) << "stand-in";
  fake.path = platform::Utf8ToWide(file);
  return dir;
}

}  // namespace tovrin::testing
