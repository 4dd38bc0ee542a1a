// The MIME parts the message builder assembles a message from: text parts
// with a transfer encoding chosen from their content, attachment parts, and
// multipart containers whose boundaries come from the message hash and are
// proven absent from what they enclose. Deterministic: no clock, no random
// source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlconv/mime_source.h"

namespace emlconv {

inline constexpr uint64_t kFnv1a64OffsetBasis = 0xCBF29CE484222325ULL;
inline constexpr char kBoundaryPrefix[] = "----=_VARN_";

struct MimePart {
  std::string contentType;
  std::string transferEncoding;  // "7bit", "base64", or empty for a multipart
  std::string disposition;
  std::string contentId;  // without angle brackets
  std::string body;       // encoded, ready to follow the part's header lines
};

// Multipart kinds, as the boundary hash sees them.
enum class MultipartKind : int { kAlternative = 1, kRelated = 2, kMixed = 3 };

uint64_t HashFnv1a64(std::string_view bytes, uint64_t start);

// Exactly 16 lower-case hexadecimal digits.
std::string FormatHash16(uint64_t hash);

// Appends base64 in lines of at most 76 characters, each ending in CRLF;
// nothing for empty input.
void EncodeBase64Lines(std::string_view bytes, std::string& out);

// Every CRLF, lone CR and lone LF becomes CRLF.
std::string NormalizeLineEnds(std::string_view text);

void EnsureTrailingCrlf(std::string& text);

// The media type of a file name's last extension, any case;
// "application/octet-stream" for anything unknown.
std::string MimeTypeFromExtension(std::string_view fileName);

// "7bit" when every byte is 0x09-0x0D or 0x20-0x7F and no line passes 990
// bytes (the text as it is, line ends CRLF), else base64; charset=utf-8
// either way.
MimePart BuildTextPart(std::string_view text, std::string_view type);

// `index` counts the attachments already taken, from 0; the file name is
// trimmed, and a name of blanks only becomes "attachment<index + 1>.bin". A MIME tag that is no type/subtype,
// a multipart or a message other than message/rfc822 gives way to the file
// name's type. An attached message (message/rfc822, by tag or ".eml") is
// written 7bit or 8bit with CRLF line ends; data that is no message text
// (NUL, a line over 998 bytes, no header field first) goes base64 as
// application/octet-stream. Everything else is base64.
MimePart BuildAttachmentPart(const MimeSourceAttachment& attachment, size_t index);

// The first of the hash's candidates that occurs in no child's body or
// Content-Type; past sixteen, the fallback forms, each checked too.
std::string MakeBoundary(uint64_t hash, MultipartKind kind, const std::vector<MimePart>& children);

MimePart BuildMultipart(std::string_view subtype, const std::vector<MimePart>& children, uint64_t hash,
                        MultipartKind kind, std::string_view typeParameter);

// The part's header lines, a blank line and its body.
std::string SerializePart(const MimePart& part);
void AppendSerializedPart(const MimePart& part, std::string& out);

// The pieces of BuildMultipart, for a caller that writes the outermost
// container straight into its output instead of holding a copy of it.
std::string MultipartContentType(std::string_view subtype, std::string_view boundary, std::string_view typeParameter);
void AppendMultipartBody(std::string_view boundary, const std::vector<MimePart>& children, std::string& out);
// The same, giving each child's body back as soon as it is written.
void AppendMultipartBody(std::string_view boundary, std::vector<MimePart>&& children, std::string& out);

}  // namespace emlconv
