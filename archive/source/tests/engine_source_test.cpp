// The engine's one way to open an archive: the signature first, then the
// fallback source; a test's opener in its place while one is set.
#include "archive/source/engine_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/source/reader_refusal.h"
#include "archive/source/tests/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Each refused case rewrites one file, truncating it so that no earlier case's bytes remain, and
// must fail with kNoArchiveSignature itself rather than with a reader's text.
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
    const OpenedSource opened = OpenEngineSource(file);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), kNoArchiveSignature);
  }
  // A real fixture must open and yield its root folder, which shows that the signature check lets
  // genuine archives through.
  const std::string fixture = std::string(PST_FIXTURES_DIR) + "/pstsdk__submessage.pst";
  OpenedSource source = OpenEngineSource(fixture);
  ASSERT_TRUE(source.ok()) << source.error();
  // ok() alone would not prove that a source object was actually made.
  ASSERT_NE(*source, nullptr);
  SourceItemPtr root;
  EXPECT_EQ((*source)->RootFolder(root), Got::kValue);
  // A missing file is not taken for a foreign one: the readers say why.
  const OpenedSource missing = OpenEngineSource((dir / "missing.pst").string());
  ASSERT_FALSE(missing.ok());
  // Only inequality is checked, so the readers' own wording is left free.
  EXPECT_NE(missing.error(), kNoArchiveSignature);

  // A test's opener is asked instead, until it is taken away.
  int asked = 0;
  // The opener counts its calls and fails with a text of its own, so the returned error shows
  // whose answer came back.
  SetEngineSourceOpener([&asked](const std::string&) -> OpenedSource {
    ++asked;
    return platform::Fail("stand-in");
  });
  // With an opener set, even a fixture that opens normally returns the opener's answer.
  const OpenedSource standIn = OpenEngineSource(fixture);
  ASSERT_FALSE(standIn.ok());
  EXPECT_EQ(standIn.error(), "stand-in");
  // An empty function removes the opener; the next open must succeed through the real path and
  // leave asked at 1, showing the removed opener is not called again.
  SetEngineSourceOpener({});
  EXPECT_TRUE(OpenEngineSource(fixture).ok());
  EXPECT_EQ(asked, 1);
  fs::remove_all(dir);
}

// What our reader found, in words once.
TEST(ReaderRefusal, SaysWhatIsDamagedOnce) {
  // Each case pairs what the reader found with RefusalText's sentence. A known prefix picks the
  // damaged part and is dropped from the detail in parentheses ("damaged B-tree: node B-tree
  // page…" becomes node index). The not-a-PST and missing-store findings get no detail at all, and
  // the last four findings read "The archive is damaged (…)".
  const struct {
    const char* found;
    const char* text;
  } cases[] = {
      {"damaged B-tree: node B-tree page at 0x4400 is reached twice",
       "The archive's node index is damaged (node B-tree page at 0x4400 is reached twice)."},
      {"damaged B-tree: node B-tree is too large or loops",
       "The archive's node index is damaged (node B-tree is too large or loops)."},
      {"damaged B-tree: block B-tree page at 0x8600 lies outside the file",
       "The archive's block index is damaged (block B-tree page at 0x8600 lies outside the file)."},
      {"the name-to-id map: B-tree-on-heap node 0x40 is reached twice",
       "The archive's map of named properties is damaged (B-tree-on-heap node 0x40 is reached twice)."},
      {"the name-to-id map: sub-node 0x801f holds more than one value",
       "The archive's map of named properties is damaged (sub-node 0x801f holds more than one value)."},
      {"header partial CRC mismatch", "The archive's header is damaged (header partial CRC mismatch)."},
      {"not a PST file (no header signature)", "The file is not a PST or OST archive."},
      {"unsupported encoding method 7", "The archive is of a kind this program cannot read (unsupported encoding method 7)."},
      {"the root folder or the message store is missing", "The archive's root folder or message store is missing."},
      {"folder 0x8022 lacks one of its tables",
       "A folder of the archive has lost its tables (folder 0x8022 lacks one of its tables)."},
      {"cannot open '/m\xc3\xa4il/a.pst': Permission denied",
       "The archive could not be read (cannot open '/m\xc3\xa4il/a.pst': Permission denied)."},
      {"item type: data-tree block 0x10 is named twice", "The archive is damaged (item type: data-tree block 0x10 is named twice)."},
      {"values reference the same heap bytes over and over",
       "The archive is damaged (values reference the same heap bytes over and over)."},
      {"sub-node 0x21 shares its data 0x44 with another value",
       "The archive is damaged (sub-node 0x21 shares its data 0x44 with another value)."},
      {"table row index points to a bad row", "The archive is damaged (table row index points to a bad row)."},
  };
  for (const auto& c : cases) {
    // Streaming the input into the failure message makes a failing case name itself.
    EXPECT_EQ(RefusalText(c.found), c.text) << c.found;
  }
}

}  // namespace
}  // namespace tovrin
