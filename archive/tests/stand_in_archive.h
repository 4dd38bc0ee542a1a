// The file a test over the in-memory libpff opens.
#pragma once

#include <fstream>
#include <string>

#include "archive/tests/fake_libpff.h"
#include "archive/tests/test_support_archive.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin::testing {

// A fresh temporary folder "<prefix>-XXXXXX" holding a stand-in
// "archive.pst", with `fake` pointed at it: the fake opens only its own path,
// which must exist on disk for the open's existence check. The folder is
// TMPDIR while the object lives, so the engine's temporary files stay in it;
// when the object goes, the harness's folder is TMPDIR again and the folder
// goes with everything in it.
class StandInArchive {
 public:
  StandInArchive(FakeLibpff& fake, const std::string& prefix) : folder_(prefix) {
    const std::string file = folder_ / "archive.pst";
    std::ofstream(file) << "stand-in";
    fake.path = platform::Utf8ToWide(file);
  }
  StandInArchive(const StandInArchive&) = delete;
  StandInArchive& operator=(const StandInArchive&) = delete;

  const std::string& dir() const { return folder_.path(); }

 private:
  TmpdirFolder folder_;
};

}  // namespace tovrin::testing
