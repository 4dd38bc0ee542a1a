/*
 * Checks that PartContent's three views of one encoded part agree. WriteDecoded() streams the
 * decoding into a file, Decoded() returns it whole, and DecodesEmpty() reports whether it is
 * empty. The inputs run to megabytes, so each written file spans many chunk ends.
 */
#include "emlconv/part_content.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "emlconv/text_decoders.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

using namespace std::string_literals;

// Appends whole copies of piece until the size reaches bytes, so the result can overshoot by up to
// piece.size() - 1: Repeat("ab", 5) gives "ababab", 6 bytes.
std::string Repeat(std::string_view piece, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF and NUL bytes as written, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Written a chunk at a time, the file holds exactly what decoding the whole
// span gives, wherever the chunks' ends fall: inside a base64 group, inside
// an escape or a soft line break, on a line longer than a chunk.
TEST(PartContent, FileWrittenInChunksEqualsTheWholeDecoding) {
  testsupport::TempFolder folder("part_content");
  // 3 << 20 asks for 3 MiB of input; the bytes 0x01, 0xFF and 0x80 make sure control and high
  // bytes survive the round trip.
  const std::string base64Lines = EncodeBase64(Repeat("binary\x01\xFF\x80 data ", 3 << 20));
  std::string folded;
  // Lines of 73 characters, not a multiple of 4, so base64 groups straddle the line breaks.
  for (size_t i = 0; i < base64Lines.size(); i += 73) folded += base64Lines.substr(i, 73) + "\r\n";
  // Each row carries its name for failure messages. The padding row puts "==" after 2 MiB, so the
  // full copy that follows must be ignored by both paths.
  const struct {
    const char* what;
    std::string encoded;
    TransferCoding coding;
  } rows[] = {
      {"base64, odd line lengths", folded, TransferCoding::kBase64},
      {"base64 stopping at padding", folded.substr(0, 2 << 20) + "==" + folded, TransferCoding::kBase64},
      {"base64 with a stray byte per group", Repeat("QUJD*", 3 << 20), TransferCoding::kBase64},
      {"quoted-printable lines", Repeat("caf=C3=A9 au lait=\r\n and more\r\n", 3 << 20), TransferCoding::kQuotedPrintable},
      {"quoted-printable, one long line", Repeat("x=3D=41=\r", 3 << 20), TransferCoding::kQuotedPrintable},
      {"quoted-printable, only '='", std::string(3 << 20, '='), TransferCoding::kQuotedPrintable},
      {"quoted-printable, '=' runs on one line", Repeat("ab==3Dc", 3 << 20), TransferCoding::kQuotedPrintable},
      {"identity", Repeat("raw\0bytes"s, 3 << 20), TransferCoding::kIdentity},
  };
  for (const auto& row : rows) {
    const PartContent content(row.encoded, row.coding);
    const std::string path = folder / "out.bin";
    ASSERT_TRUE(content.WriteDecoded(path)) << row.what;
    const std::string whole = content.Decoded();
    // A non-empty decoding rules out both sides agreeing only because neither produced anything.
    EXPECT_FALSE(whole.empty()) << row.what;
    EXPECT_TRUE(ReadFile(path) == whole) << row.what;  // megabytes: no diff printed
  }
  // A folder that doesn't exist makes WriteDecoded return false.
  EXPECT_FALSE(PartContent("x", TransferCoding::kIdentity).WriteDecoded(folder / "missing/out.bin"));
}

TEST(PartContent, EmptinessWithoutDecoding) {
  const struct {
    std::string encoded;
    TransferCoding coding;
  } rows[] = {
      {"", TransferCoding::kIdentity},
      {"\r\n", TransferCoding::kIdentity},
      {"", TransferCoding::kBase64},
      {"\r\n \r\n", TransferCoding::kBase64},
      {"Q===", TransferCoding::kBase64},
      {"=QUJD", TransferCoding::kBase64},
      {"Q\r\nU", TransferCoding::kBase64},
      {"*Q*", TransferCoding::kBase64},
      {"", TransferCoding::kQuotedPrintable},
      {"=\r\n=\n=\r", TransferCoding::kQuotedPrintable},
      {"=", TransferCoding::kQuotedPrintable},
      {"=\r\nx", TransferCoding::kQuotedPrintable},
      {"=4", TransferCoding::kQuotedPrintable},
  };
  for (const auto& row : rows) {
    const PartContent content(row.encoded, row.coding);
    // The rows are edge cases: padding or a leading '=' that ends base64 at once, leftover single
    // characters, stray bytes, soft breaks with nothing after them, and a truncated escape.
    // DecodesEmpty must match the real decoding on each of them.
    EXPECT_EQ(content.DecodesEmpty(), content.Decoded().empty()) << row.encoded;
  }
  // The one-argument constructor holds already decoded text; its copy must keep that text and its
  // non-empty answer.
  const PartContent held(std::string("held text"));
  const PartContent copy = held;
  EXPECT_EQ(copy.Decoded(), "held text");
  EXPECT_FALSE(copy.DecodesEmpty());
}

}  // namespace
}  // namespace emlconv
