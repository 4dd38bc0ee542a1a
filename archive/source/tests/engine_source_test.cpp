// The engine's one way to open an archive: the signature first, then the
// fallback source; a test's opener in its place while one is set.
#include "archive/source/engine_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/source/tests/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(EngineSource, OpensWhatHasTheSignatureAndSaysWhyElse) {
  const fs::path dir = sourcetest::FreshTempDir("engine_source");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case refused[] = {{"empty", ""}, {"too short", "!BD"}, {"another format", "%PDF-1.4 not an archive"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string file = (dir / "file.pst").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    std::string error;
    EXPECT_EQ(OpenEngineSource(file, error), nullptr);
    EXPECT_EQ(error, kNoArchiveSignature);
  }
  std::string error;
  const std::string fixture = std::string(PST_FIXTURES_DIR) + "/pstsdk__submessage.pst";
  ArchiveSourcePtr source = OpenEngineSource(fixture, error);
  ASSERT_NE(source, nullptr) << error;
  SourceItemPtr root;
  EXPECT_EQ(source->RootFolder(root), Got::kValue);
  // A missing file is not taken for a foreign one: the readers say why.
  EXPECT_EQ(OpenEngineSource((dir / "missing.pst").string(), error), nullptr);
  EXPECT_NE(error, kNoArchiveSignature);

  // A test's opener is asked instead, until it is taken away.
  int asked = 0;
  SetEngineSourceOpener([&asked](const std::string&, std::string& why) {
    ++asked;
    why = "stand-in";
    return ArchiveSourcePtr();
  });
  EXPECT_EQ(OpenEngineSource(fixture, error), nullptr);
  EXPECT_EQ(error, "stand-in");
  SetEngineSourceOpener({});
  EXPECT_NE(OpenEngineSource(fixture, error), nullptr);
  EXPECT_EQ(asked, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
