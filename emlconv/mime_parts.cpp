#include "emlconv/mime_parts.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "emlconv/header_format.h"
#include "emlconv/mail_chars.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

constexpr size_t kMaxSevenBitLine = 990;
constexpr size_t kBase64LineGroups = 19;  // 76 characters

bool OccursInChildren(const std::string& candidate, const std::vector<MimePart>& children) {
  for (const MimePart& child : children) {
    if (child.body.find(candidate) != std::string::npos || child.contentType.find(candidate) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

uint64_t HashFnv1a64(std::string_view bytes, uint64_t start) {
  uint64_t h = start;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::string FormatHash16(uint64_t hash) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

void EncodeBase64Lines(std::string_view bytes, std::string& out) {
  const size_t lineBytes = kBase64LineGroups * 3;
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4 + (bytes.size() / lineBytes + 1) * 2);
  for (size_t start = 0; start < bytes.size(); start += lineBytes) {
    out += EncodeBase64(bytes.substr(start, lineBytes));
    out += "\r\n";
  }
}

std::string NormalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 16 + text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void EnsureTrailingCrlf(std::string& text) {
  if (!text.ends_with("\r\n")) text += "\r\n";
}

std::string MimeTypeFromExtension(std::string_view fileName) {
  static constexpr std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"zip", "application/zip"},
      {"rar", "application/vnd.rar"},
      {"7z", "application/x-7z-compressed"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"eml", "message/rfc822"},
      {"msg", "application/vnd.ms-outlook"},
  };
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == fileName.size()) return "application/octet-stream";
  const std::string extension = LowerCopy(fileName.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

MimePart BuildTextPart(std::string_view text, std::string_view type) {
  std::string t = NormalizeLineEnds(text);
  bool sevenBit = true;
  size_t lineLength = 0;
  for (const char ch : t) {
    const auto b = static_cast<unsigned char>(ch);
    if (!((b >= 0x09 && b <= 0x0D) || (b >= 0x20 && b <= 0x7F))) {
      sevenBit = false;
      break;
    }
    if (b == '\n') {
      lineLength = 0;
    } else if (b != '\r' && ++lineLength > kMaxSevenBitLine) {
      sevenBit = false;
      break;
    }
  }
  MimePart part;
  part.contentType = std::string(type) + "; charset=utf-8";
  if (sevenBit) {
    // As it is: inside a multipart the delimiter's own CR LF follows, so a
    // final line break of the text is kept and none is added.
    part.transferEncoding = "7bit";
    part.body = std::move(t);
  } else {
    part.transferEncoding = "base64";
    EncodeBase64Lines(t, part.body);
  }
  return part;
}

namespace {

// "type/subtype", each an RFC 2045 token.
bool IsMediaType(std::string_view type) {
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  const auto token = [](std::string_view t) { return std::all_of(t.begin(), t.end(), IsMimeTokenChar); };
  return token(type.substr(0, slash)) && token(type.substr(slash + 1));
}

// An attached message's text with CR LF line ends, when it is one a reader
// can take as a message/rfc822 part (RFC 2046 5.2.1 allows it no encoding
// but 7bit, 8bit and binary): a header block of fields first, no NUL, no
// line over 998 bytes. False for anything else.
bool AsAttachedMessage(std::string_view data, std::string& text, bool& eightBit) {
  if (data.empty() || data.find('\0') != std::string_view::npos) return false;
  text = NormalizeLineEnds(data);
  eightBit = false;
  bool inHeader = true;
  bool anyField = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.size() > kMaxLineLength) return false;
    for (const char c : line) eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
    if (inHeader) {
      if (line.empty()) {
        inHeader = false;
      } else if (line.front() == ' ' || line.front() == '\t') {
        if (!anyField) return false;
      } else {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](char c) { return c > 0x20 && c < 0x7F; })) {
          return false;
        }
        anyField = true;
      }
    }
    start = end + 2;
  }
  return anyField;
}

}  // namespace

MimePart BuildAttachmentPart(const MimeSourceAttachment& attachment, size_t index) {
  // Trimmed: Python drops a file name's outer blanks, GMime keeps them.
  std::string name = TrimBlanks(attachment.fileName);
  if (name.empty()) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "attachment%zu.bin", index + 1);
    name = buffer;
  }
  // A tag that is no media type, or one whose content readers take apart (a
  // multipart looks for its boundary, a message is read as one), would lose
  // the attachment's bytes; the file name's type stands in for it.
  std::string type = TrimBlanks(attachment.mimeTag);
  const std::string lower = LowerCopy(type);
  if (!IsMediaType(type) || lower.starts_with("multipart/") || (lower.starts_with("message/") && lower != "message/rfc822")) {
    type = MimeTypeFromExtension(name);
  }
  MimePart part;
  std::string message;
  bool eightBit = false;
  if (LowerCopy(type) == "message/rfc822" && AsAttachedMessage(attachment.data, message, eightBit)) {
    part.transferEncoding = eightBit ? "8bit" : "7bit";
    part.body = std::move(message);
  } else {
    // Data that is no message text goes as bytes, under a type that lets
    // readers keep them.
    if (LowerCopy(type) == "message/rfc822") type = "application/octet-stream";
    part.transferEncoding = "base64";
    EncodeBase64Lines(attachment.data, part.body);
  }
  part.contentType = type + "; " + EncodeParameterValue("name", name);
  part.disposition = (attachment.isInline ? "inline; " : "attachment; ") + EncodeParameterValue("filename", name);
  return part;
}

std::string MakeBoundary(uint64_t hash, MultipartKind kind, const std::vector<MimePart>& children) {
  const int kindNumber = static_cast<int>(kind);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string seed = std::to_string(kindNumber) + ":" + std::to_string(attempt);
    std::string candidate = kBoundaryPrefix + FormatHash16(HashFnv1a64(seed, hash));
    if (!OccursInChildren(candidate, children)) return candidate;
  }
  // The candidates follow from the message's own content, so a message can
  // carry all of them; the fallbacks are checked too and go on until one is
  // absent, which ends: every occurrence takes content bytes of its own.
  for (size_t round = 0;; ++round) {
    const std::string seed = round == 0 ? std::string("fallback") : "fallback:" + std::to_string(round);
    std::string candidate = kBoundaryPrefix + FormatHash16(HashFnv1a64(seed, hash)) + "_x";
    if (!OccursInChildren(candidate, children)) return candidate;
  }
}

std::string MultipartContentType(std::string_view subtype, std::string_view boundary, std::string_view typeParameter) {
  std::string type = "multipart/" + std::string(subtype) + "; boundary=\"" + std::string(boundary) + "\"";
  if (!typeParameter.empty()) type += "; type=\"" + std::string(typeParameter) + "\"";
  return type;
}

namespace {

// With mutable children, each body is given back as soon as it is written:
// a large body's memory returns to the system at once, so the text and its
// parts are never all held together.
template <class Children>
void AppendChildren(std::string_view boundary, Children& children, std::string& out) {
  size_t size = 64;
  for (const MimePart& child : children) size += child.body.size() + boundary.size() + 512;
  out.reserve(out.size() + size);
  out += "This is a multi-part message in MIME format.\r\n";
  for (auto& child : children) {
    out += "--";
    out += boundary;
    out += "\r\n";
    AppendSerializedPart(child, out);
    // The CR LF before a delimiter belongs to the delimiter (RFC 2046 5.1.1),
    // so a body's own final line break is kept only with one more.
    out += "\r\n";
    if constexpr (!std::is_const_v<Children>) std::string().swap(child.body);
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
}

}  // namespace

void AppendMultipartBody(std::string_view boundary, const std::vector<MimePart>& children, std::string& out) {
  AppendChildren(boundary, children, out);
}

void AppendMultipartBody(std::string_view boundary, std::vector<MimePart>&& children, std::string& out) {
  AppendChildren(boundary, children, out);
  children.clear();
}

MimePart BuildMultipart(std::string_view subtype, const std::vector<MimePart>& children, uint64_t hash,
                        MultipartKind kind, std::string_view typeParameter) {
  const std::string boundary = MakeBoundary(hash, kind, children);
  MimePart part;
  part.contentType = MultipartContentType(subtype, boundary, typeParameter);
  AppendMultipartBody(boundary, children, part.body);
  return part;
}

void AppendSerializedPart(const MimePart& part, std::string& out) {
  out += FormatHeaderLine("Content-Type", part.contentType);
  out += "\r\n";
  if (!part.transferEncoding.empty()) out += FormatHeaderLine("Content-Transfer-Encoding", part.transferEncoding) + "\r\n";
  if (!part.disposition.empty()) out += FormatHeaderLine("Content-Disposition", part.disposition) + "\r\n";
  if (!part.contentId.empty()) out += FormatHeaderLine("Content-ID", "<" + part.contentId + ">") + "\r\n";
  out += "\r\n";
  out += part.body;
}

std::string SerializePart(const MimePart& part) {
  std::string out;
  AppendSerializedPart(part, out);
  return out;
}

}  // namespace emlconv
