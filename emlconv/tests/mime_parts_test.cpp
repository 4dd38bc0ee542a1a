/*
 * Tests for building outgoing MIME parts: FNV-1a hashing, base64 line wrapping, 7bit or base64 for
 * text, types by file extension, attachment headers with encoded names, boundaries that avoid
 * their content, and the exact multipart layout. A boundary is derived from a message hash, the
 * multipart kind and an attempt number, so Candidate recomputes it to predict MakeBoundary's
 * choice. The last test writes a whole message and has Python's email parser read it back,
 * comparing types, file names, decoded bytes and defect counts.
 */
#include "emlconv/mime_parts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

TEST(MimeParts, HashAndBase64Lines) {
  // Hashing empty input returns the seed unchanged.
  EXPECT_EQ(HashFnv1a64("", 42), 42u);
  EXPECT_EQ(HashFnv1a64("a", kFnv1a64OffsetBasis), 0xAF63DC4C8601EC8CULL);  // published FNV-1a test vector
  // FormatHash16 zero-pads to 16 lowercase hex digits.
  EXPECT_EQ(FormatHash16(0xABC), "0000000000000abc");

  std::string out;
  EncodeBase64Lines("", out);
  EXPECT_EQ(out, "");
  // 57 bytes make exactly one 76-character line (57 / 3 * 4 = 76), so a 58th byte starts a second
  // line padded with ==.
  const std::string bytes57(57, '\xFF');
  EncodeBase64Lines(bytes57, out);
  EXPECT_EQ(out, std::string(76, '/') + "\r\n");
  // Output is appended, so existing text stays in front.
  out = "keep:";
  EncodeBase64Lines(bytes57 + "\xFF", out);
  EXPECT_EQ(out, "keep:" + std::string(76, '/') + "\r\n/w==\r\n");
}

TEST(MimeParts, LineEndsAndTextParts) {
  // LF, a lone CR and CRLF each become one CRLF, so LF followed by CR gives two line ends.
  EXPECT_EQ(NormalizeLineEnds("a\nb\rc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  std::string s = "x";
  // CRLF is added only when missing, so the second call changes nothing.
  EnsureTrailingCrlf(s);
  EnsureTrailingCrlf(s);
  EXPECT_EQ(s, "x\r\n");

  struct Row {
    std::string text;
    const char* encoding;
  };
  // A 990-character line stays 7bit but 991 needs base64. Tab and form feed are allowed in 7bit,
  // while NUL, ESC and the bytes of café force base64. Empty text is 7bit.
  const Row rows[] = {
      {std::string(990, 'a') + "\n" + std::string(990, 'b'), "7bit"},
      {std::string(991, 'a'), "base64"},
      {"tab\tand\fform feed", "7bit"},
      {std::string("nul\0", 4), "base64"},
      {"esc\x1B", "base64"},
      {"caf\xC3\xA9", "base64"},
      {"", "7bit"},
  };
  for (const Row& r : rows) {
    const MimePart part = BuildTextPart(r.text, "text/plain");
    EXPECT_EQ(part.transferEncoding, r.encoding) << r.text.substr(0, 20);
    EXPECT_EQ(part.contentType, "text/plain; charset=utf-8");
    // Either encoding must give back the text with CRLF line ends.
    const std::string decoded = part.transferEncoding == "7bit" ? part.body : DecodeBase64(part.body);
    EXPECT_EQ(decoded, NormalizeLineEnds(r.text));
  }
  // The text as it is: a final line break is neither added nor lost.
  EXPECT_EQ(BuildTextPart("a\nb", "text/html").body, "a\r\nb");
  EXPECT_EQ(BuildTextPart("a\nb\n", "text/html").body, "a\r\nb\r\n");
}

TEST(MimeParts, AttachmentsAndTypes) {
  const std::pair<const char*, const char*> types[] = {
      {"REPORT.PDF", "application/pdf"}, {"a.tar.zip", "application/zip"}, {"name.", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"x.7z", "application/x-7z-compressed"}, {"m.EML", "message/rfc822"},
      {"p.JPeG", "image/jpeg"},
  };
  // Only the last extension counts and case is ignored. No extension, or a trailing dot, gives
  // application/octet-stream.
  for (const auto& [name, type] : types) EXPECT_EQ(MimeTypeFromExtension(name), type) << name;

  // A blank name becomes attachment<index+1>.bin, so index 2 gives attachment3.bin. abc encodes to
  // YWJj plus a line end.
  MimeSourceAttachment blank{"   ", "", "", false, "abc"};
  MimePart part = BuildAttachmentPart(blank, 2);
  EXPECT_EQ(part.contentType, "application/octet-stream; name=\"attachment3.bin\"");
  EXPECT_EQ(part.disposition, "attachment; filename=\"attachment3.bin\"");
  EXPECT_EQ(part.body, "YWJj\r\n");
  // Non-ASCII or quotes in the name give a percent-encoded name* in UTF-8. The tag is trimmed, the
  // inline flag sets an inline disposition, and the given ID is not copied into contentId. Empty
  // data stays base64 with an empty body.
  MimeSourceAttachment tagged{"Caf\xC3\xA9 \"1\".png", " image/x-custom ", "cid", true, ""};
  part = BuildAttachmentPart(tagged, 0);
  EXPECT_EQ(part.contentType, "image/x-custom; name*=UTF-8''Caf%C3%A9%20%221%22.png");
  EXPECT_EQ(part.disposition, "inline; filename*=UTF-8''Caf%C3%A9%20%221%22.png");
  EXPECT_EQ(part.transferEncoding, "base64");
  EXPECT_EQ(part.body, "");
  EXPECT_EQ(part.contentId, "");

  // A tag that is no type/subtype, or a container readers would take apart,
  // gives way to the file name's type.
  const std::pair<const char*, const char*> tags[] = {
      {"multipart/mixed; boundary=x", "application/pdf"}, {"multipart/mixed", "application/pdf"},
      {"text plain", "application/pdf"},                   {"message/partial", "application/pdf"},
      {"image/png\r\nX-Evil: 1", "application/pdf"},        {"Text/Plain", "Text/Plain"},
  };
  for (const auto& [tag, type] : tags) {
    // Only a well-formed tag that is not multipart or message/partial is kept, in its own case.
    EXPECT_EQ(BuildAttachmentPart({"r.pdf", tag, "", false, "x"}, 0).contentType, std::string(type) + "; name=\"r.pdf\"")
        << tag;
  }
  // An attached message is never base64 (RFC 2046 5.2.1): 7bit or 8bit with
  // CRLF line ends; data that is no message text goes as bytes.
  part = BuildAttachmentPart({"fwd.eml", "", "", false, "Subject: hi\nFrom: a@b.c\n\nbody\n"}, 0);
  EXPECT_EQ(part.contentType, "message/rfc822; name=\"fwd.eml\"");
  EXPECT_EQ(part.transferEncoding, "7bit");
  EXPECT_EQ(part.body, "Subject: hi\r\nFrom: a@b.c\r\n\r\nbody\r\n");
  // Non-ASCII bytes in a message attachment give 8bit instead of 7bit.
  part = BuildAttachmentPart({"x", "message/rfc822", "", false, "Subject: gr\xC3\xBC\xC3\x9F\r\n\r\nb"}, 0);
  EXPECT_EQ(part.transferEncoding, "8bit");
  // A first line that is no header, a NUL, a 1000-character line or empty data make the eml go as
  // octet-stream in base64 with its bytes unchanged.
  for (const std::string& junk : {std::string("not a header line\r\n\r\nx"), std::string("Subject: a\0b", 12),
                                  "Subject: " + std::string(1000, 'x'), std::string()}) {
    part = BuildAttachmentPart({"j.eml", "", "", false, junk}, 0);
    EXPECT_EQ(part.contentType, "application/octet-stream; name=\"j.eml\"") << junk.substr(0, 20);
    EXPECT_EQ(part.transferEncoding, "base64");
    EXPECT_EQ(DecodeBase64(part.body), junk);
  }
}

// Mirrors MakeBoundary: the prefix plus the 16-digit hash of "kind:attempt", seeded with the
// message hash. The tests use kind 1 for alternative, 2 for related and 3 for mixed.
std::string Candidate(uint64_t hash, int kind, int attempt) {
  return kBoundaryPrefix + FormatHash16(HashFnv1a64(std::to_string(kind) + ":" + std::to_string(attempt), hash));
}

TEST(MimeParts, BoundariesAvoidTheirContent) {
  const uint64_t h = HashFnv1a64("message", kFnv1a64OffsetBasis);
  std::vector<MimePart> children = {BuildTextPart("hello", "text/plain")};
  EXPECT_EQ(MakeBoundary(h, MultipartKind::kMixed, children), Candidate(h, 3, 0));
  EXPECT_EQ(MakeBoundary(h, MultipartKind::kAlternative, children), Candidate(h, 1, 0));

  // Once a child body holds the first candidate, attempt 1 is taken.
  children.push_back(BuildTextPart("x " + Candidate(h, 3, 0), "text/plain"));
  EXPECT_EQ(MakeBoundary(h, MultipartKind::kMixed, children), Candidate(h, 3, 1));

  std::string all;
  // Putting all 16 attempts into a body forces the fallback, which is hashed from "fallback" and
  // ends in _x. If the body holds that too, "fallback:1" is used.
  for (int attempt = 0; attempt < 16; ++attempt) all += Candidate(h, 3, attempt) + "\r\n";
  const std::string fallback = kBoundaryPrefix + FormatHash16(HashFnv1a64("fallback", h)) + "_x";
  const std::vector<MimePart> withAll = {BuildTextPart(all, "text/plain")};
  EXPECT_EQ(MakeBoundary(h, MultipartKind::kMixed, withAll), fallback);
  const std::vector<MimePart> withAllAndFallback = {BuildTextPart(all + fallback, "text/plain")};
  const std::string boundary = MakeBoundary(h, MultipartKind::kMixed, withAllAndFallback);
  EXPECT_EQ(boundary, kBoundaryPrefix + FormatHash16(HashFnv1a64("fallback:1", h)) + "_x");
  EXPECT_EQ(withAllAndFallback[0].body.find(boundary), std::string::npos);
}

TEST(MimeParts, MultipartLayoutByteExact) {
  const uint64_t h = 7;
  const std::vector<MimePart> children = {BuildTextPart("one", "text/plain"), BuildTextPart("<p>two</p>", "text/html")};
  const MimePart part = BuildMultipart("related", children, h, MultipartKind::kRelated, "text/html");
  const std::string b = Candidate(h, 2, 0);
  EXPECT_EQ(part.contentType, "multipart/related; boundary=\"" + b + "\"; type=\"text/html\"");
  // Layout: a preamble line, then each child after --boundary and CRLF, each child body followed
  // by CRLF, and the closing delimiter with two dashes and CRLF. A related part also carries the
  // type parameter.
  EXPECT_EQ(part.body, "This is a multi-part message in MIME format.\r\n--" + b +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\none\r\n--" +
                           b + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n<p>two</p>\r\n--" +
                           b + "--\r\n");
  // A body's own final line break is followed by the delimiter's.
  const MimePart ended = BuildMultipart("mixed", {BuildTextPart("one\n", "text/plain")}, h, MultipartKind::kMixed, "");
  EXPECT_NE(ended.body.find("\r\n\r\none\r\n\r\n--"), std::string::npos) << ended.body;
  // SerializePart writes Content-Disposition, then Content-ID in angle brackets, and ends with the
  // body with no CRLF added.
  MimePart withId = children[0];
  withId.contentId = "img1@x";
  withId.disposition = "inline";
  EXPECT_EQ(SerializePart(withId), "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n"
                                   "Content-Disposition: inline\r\nContent-ID: <img1@x>\r\n\r\none");
}

// Python's mail reader must find the same tree, names and bytes.
TEST(MimeParts, PythonReadsBackTheParts) {
  std::string binary;
  // Since 31 is odd, i * 31 & 0xFF runs through all 256 byte values, giving a multi-line base64
  // body that holds every byte.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 31 & 0xFF);
  const std::vector<MimePart> children = {
      BuildTextPart("line one\nline two", "text/plain"),
      BuildAttachmentPart({"r\xC3\xA9sum\xC3\xA9 \"final\".bin", "", "", false, binary}, 0),
      BuildAttachmentPart({"", "", "", true, ""}, 1),
  };
  const MimePart mixed = BuildMultipart("mixed", children, 99, MultipartKind::kMixed, "");
  testsupport::TempFolder folder("mime");
  // MIME-Version is put in front because the serialized part starts directly with Content-Type.
  std::ofstream(folder / "m.eml", std::ios::binary) << "MIME-Version: 1.0\r\n" + SerializePart(mixed);
  const std::string script =
      "import sys,base64,email.parser\nfrom email import policy\n"
      "m=email.parser.BytesParser(policy=policy.default).parse(open(sys.argv[1],'rb'))\n"
      "for p in m.walk():\n"
      " body=b'' if p.is_multipart() else p.get_payload(decode=True)\n"
      " print(p.get_content_type(), p.get_filename(), base64.b64encode(body).decode(), len(p.defects))\n";
  std::ofstream(folder / "read.py") << script;
  // Both paths are single-quoted for the shell.
  const std::string got = testing::RunOutput(TAMBERLYN_PYTHON3 " '" + folder / "read.py" + "' '" + folder / "m.eml" + "'");
  // Python hands text parts back with LF line ends, and the last CRLF before
  // a delimiter belongs to the delimiter.
  const std::string expected = "multipart/mixed None  0\n"
                               "text/plain None " + EncodeBase64("line one\nline two") + " 0\n"
                               "application/octet-stream r\xC3\xA9sum\xC3\xA9 \"final\".bin " + EncodeBase64(binary) + " 0\n"
                               "application/octet-stream attachment2.bin  0\n";
  // Each walked part prints its type, file name, base64 payload and defect count. The multipart
  // root prints None with an empty payload, and the empty unnamed attachment at index 1 comes back
  // as attachment2.bin.
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace emlconv
