/*
 * Turns a raw message file into HTML without strict MIME parsing. ReadRawMessage splits off the
 * header block and decodes From, To, Cc and Subject. It then walks the parts with CollectRawParts,
 * which recurses into multipart bodies up to kMaxTolerantDepth, records attachment names and keeps
 * the first text/html and the first text/plain body. WriteTolerantHtml lays out a header table,
 * the body, an attachment list and a fixed notice. RenderTolerantPage writes that to a page file,
 * while RenderTolerantFragment only returns it.
 */
#include "emlconv/tolerant_page.h"

#include "emlconv/eml_load.h"
#include "emlconv/encoded_words.h"
#include "emlconv/html_references.h"
#include "emlconv/text_decoders.h"
#include "enginecore/whole_files.h"

namespace emlconv {
namespace {

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string PreBlock(std::string_view text) { return kPreOpen + EscapeHtml(text) + "</pre>"; }

// False for an empty or unreadable file or when ReadRawMessage refuses the text; fragment is left
// untouched then.
bool ReadFragment(const std::wstring& path, std::string& fragment, RawMessage& message) {
  std::string text;
  if (!tovrin::ReadFileToString(path, text) || text.empty()) return false;
  if (!ReadRawMessage(text, message)) return false;
  fragment = WriteTolerantHtml(message);
  return true;
}

}  // namespace

bool RenderTolerantPage(const std::wstring& path, const std::wstring& jobFolder, RenderedPage& page,
                        std::string& error) {
  std::string text;
  if (!tovrin::ReadFileToString(path, text) || text.empty()) {
    error = kCannotReadEml;
    return false;
  }
  RawMessage message;
  if (!ReadRawMessage(text, message)) {
    error = kNothingReadable;
    return false;
  }
  // The message now holds its own decoded strings, so the raw text's memory is given back before
  // the page is built.
  text.clear();
  text.shrink_to_fit();
  return WritePageFile(jobFolder, EscapeHtml(message.subject), WriteTolerantHtml(message), page, error);
}

bool RenderTolerantFragment(const std::wstring& path, std::string& fragment) {
  RawMessage message;
  return ReadFragment(path, fragment, message);
}

std::string WriteTolerantHtml(const RawMessage& message) {
  std::string out;
  // Reserved for the body plus about a kilobyte of surrounding markup.
  out.reserve(message.body.size() + 1024);
  out += "<table class=\"hdr\">";
  out += TolerantHeaderRow("From", message.from);
  out += TolerantHeaderRow("Date", message.date);
  out += TolerantHeaderRow("To", message.to);
  out += TolerantHeaderRow("Cc", message.cc);
  out += TolerantHeaderRow("Subject", message.subject);
  out += "</table><div class=\"body\">";
  out += message.body;
  out += "</div>";
  // The list appears only when some part was recorded as an attachment; the notice below is
  // written every time.
  if (!message.attachmentNames.empty()) {
    out += "<div class=\"att\"><strong>Attachments:</strong><ul>";
    for (const std::string& name : message.attachmentNames) out += "<li>" + EscapeHtml(name) + "</li>";
    out += "</ul></div>";
  }
  out += "<div class=\"att\"><em>";
  out += EscapeHtml(kTolerantNotice);
  out += "</em></div>";
  return out;
}

std::string TolerantHeaderRow(std::string_view label, std::string_view value) {
  // An empty field produces no row. The label goes in as given; only the value passes through
  // EscapeHtml.
  if (value.empty()) return {};
  return "<tr><td class=\"lbl\">" + std::string(label) + "</td><td>" + EscapeHtml(value) + "</td></tr>";
}

bool ReadRawMessage(std::string_view text, RawMessage& message) {
  if (text.empty()) return false;
  HeaderList headers;
  std::string_view body;
  SplitHeaders(text, headers, body);
  message.from = DecodeRawHeaderText(LookupHeader(headers, "From"));
  message.to = DecodeRawHeaderText(LookupHeader(headers, "To"));
  message.cc = DecodeRawHeaderText(LookupHeader(headers, "Cc"));
  message.subject = DecodeRawHeaderText(LookupHeader(headers, "Subject"));
  message.date = EnsureUtf8(LookupHeader(headers, "Date"));
  std::string html;
  std::string plain;
  // The whole text goes in at depth 0, so the top-level header block is split again there and its
  // Content-Type decides whether the message is multipart.
  CollectRawParts(text, 0, message, html, plain);
  // HTML wins over plain text. With neither, e.g. a multipart message whose parts are all
  // attachments, the raw text after the header is shown in a pre block after the UTF-8 repair.
  if (!html.empty()) {
    message.body = DropPageNavigation(html);
  } else if (!plain.empty()) {
    message.body = PreBlock(plain);
  } else {
    message.body = PreBlock(EnsureUtf8(body));
  }
  return true;
}

void SplitHeaders(std::string_view text, HeaderList& headers, std::string_view& body) {
  // The header block ends at the first empty line (a part may begin with
  // one: its header is empty) or at the first line that is no field, which
  // starts the body as it stands; without either the text is all header.
  std::string name;
  std::string value;
  auto finish = [&] {
    // Only a field with a name is stored, its folded lines joined by single spaces.
    if (!name.empty()) headers.emplace_back(name, TrimCopy(value));
    name.clear();
    value.clear();
  };
  body = {};
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, next - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      body = text.substr(next);
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded line before any field has nothing to join and is dropped.
      if (!name.empty()) {
        value += ' ';
        value += TrimCopy(line);
      }
    } else {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        // A line with no colon is kept as the first line of the body.
        body = text.substr(start);
        break;
      }
      finish();
      name = TrimCopy(line.substr(0, colon));
      value = TrimCopy(line.substr(colon + 1));
    }
    start = next;
  }
  finish();
}

std::string LookupHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Equal length plus a case-insensitive prefix test makes a whole-name match; of duplicate
    // fields the first wins.
    if (key.size() == name.size() && StartsWithNoCase(key, name)) return value;
  }
  return {};
}

std::vector<std::string_view> SplitMultipartBody(std::string_view body, std::string_view boundary) {
  // A part runs from the line after its delimiter line to the line break
  // before the next delimiter; that one line break is the delimiter's, every
  // other belongs to the part (an empty line first is an empty header).
  std::vector<std::string_view> parts;
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    // Two hyphens right after the delimiter mark the closing delimiter, which ends the list.
    if (body.substr(pos, 2) == "--") break;
    const size_t lineEnd = body.find('\n', pos);
    // A delimiter with no line break after it opens no part.
    if (lineEnd == std::string_view::npos) break;
    pos = lineEnd + 1;
    const size_t next = body.find(delimiter, pos);
    // A last part with no delimiter after it runs to the end of the body.
    size_t end = next == std::string_view::npos ? body.size() : next;
    if (next != std::string_view::npos && end > pos && body[end - 1] == '\n') {
      --end;
      if (end > pos && body[end - 1] == '\r') --end;
    }
    // Empty parts are left out.
    if (end > pos) parts.push_back(body.substr(pos, end - pos));
    pos = next;
  }
  return parts;
}

void CollectRawParts(std::string_view partText, int depth, RawMessage& message, std::string& html,
                     std::string& plain) {
  // Past kMaxTolerantDepth a part adds nothing, which bounds the recursion on deeply nested
  // multipart text.
  if (depth > kMaxTolerantDepth) return;
  HeaderList headers;
  std::string_view body;
  SplitHeaders(partText, headers, body);
  const std::string contentType = LookupHeader(headers, "Content-Type");
  const std::string disposition = LookupHeader(headers, "Content-Disposition");
  const std::string encoding = LookupHeader(headers, "Content-Transfer-Encoding");
  const std::string media = MediaTypeOf(contentType);
  if (StartsWithNoCase(media, "multipart/")) {
    const std::string boundary = GetHeaderParameter(contentType, "boundary");
    for (const std::string_view child : SplitMultipartBody(body, boundary)) {
      CollectRawParts(child, depth + 1, message, html, plain);
    }
    return;
  }
  std::string name = GetHeaderParameter(disposition, "filename");
  if (name.empty()) name = GetHeaderParameter(contentType, "name");
  // Any filename or name parameter makes a part an attachment even when its disposition is not
  // "attachment"; with no name it is listed as "(attachment)".
  if (StartsWithNoCase(disposition, "attachment") || !name.empty()) {
    message.attachmentNames.push_back(name.empty() ? "(attachment)" : name);
    return;
  }
  if (media == "text/html") {
    // Only the first part of each text kind is kept; later ones are ignored, and a part with no
    // Content-Type counts as plain text.
    if (html.empty()) html = DecodeBodyText(body, encoding, GetHeaderParameter(contentType, "charset"));
  } else if (media == "text/plain" || media.empty()) {
    if (plain.empty()) plain = DecodeBodyText(body, encoding, GetHeaderParameter(contentType, "charset"));
  }
}

std::string GetHeaderParameter(std::string_view headerValue, std::string_view name) {
  // ToLowerCopy keeps the length, so a position found in lower indexes headerValue directly.
  const std::string lower = ToLowerCopy(headerValue);
  const std::string wanted = ToLowerCopy(name);
  if (wanted.empty()) return {};
  const size_t n = headerValue.size();
  size_t from = 0;
  for (;;) {
    const size_t hit = lower.find(wanted, from);
    if (hit == std::string::npos) return {};
    size_t i = hit + wanted.size();
    bool extended = false;
    // An RFC 2231 name: "*" with any digits and stars after it, as in filename*=, before the "=".
    if (i < n && headerValue[i] == '*') {
      extended = true;
      ++i;
      while (i < n && ((headerValue[i] >= '0' && headerValue[i] <= '9') || headerValue[i] == '*')) ++i;
    }
    while (i < n && IsCSpace(headerValue[i])) ++i;
    if (i >= n || headerValue[i] != '=') {
      // A hit not followed by "=" is no parameter, so the search resumes after it.
      from = hit + wanted.size();
      continue;
    }
    ++i;
    while (i < n && IsCSpace(headerValue[i])) ++i;
    std::string value;
    if (i < n && headerValue[i] == '"') {
      const size_t close = headerValue.find('"', i + 1);
      // A quoted value ends at the next quote with no escape handling; with no closing quote it
      // runs to the end.
      value = headerValue.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    } else {
      const size_t semi = headerValue.find(';', i);
      value = TrimCopy(headerValue.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
    }
    if (!extended) return DecodeRawHeaderText(value);
    const size_t q1 = value.find('\'');
    // An extended value without any quote is percent-decoded and read with an empty charset name.
    if (q1 == std::string::npos) return DecodeToUtf8(DecodePercentEscapes(value), "");
    const size_t q2 = value.find('\'', q1 + 1);
    // The form is charset'language'value: the text before the first quote is the charset and the
    // value starts after the second, so "utf-8''a%20b" gives "a b".
    const std::string charset = value.substr(0, q1);
    return DecodeToUtf8(DecodePercentEscapes(std::string_view(value).substr((q2 == std::string::npos ? q1 : q2) + 1)),
                        charset);
  }
}

std::string MediaTypeOf(std::string_view contentType) {
  // The part before any ";", trimmed and lower-cased: "Text/HTML; charset=x" gives "text/html".
  return ToLowerCopy(TrimCopy(contentType.substr(0, contentType.find(';'))));
}

std::string DecodeBodyText(std::string_view body, std::string_view transferEncoding, std::string_view charset) {
  const std::string encoding = ToLowerCopy(TrimCopy(transferEncoding));
  if (encoding == "base64") return DecodeToUtf8(DecodeBase64(body), charset);
  if (encoding == "quoted-printable") return DecodeToUtf8(DecodeQuotedPrintable(body), charset);
  // Any other transfer encoding, such as 7bit, 8bit or none, leaves the bytes as they are before
  // the charset conversion.
  return DecodeToUtf8(body, charset);
}

}  // namespace emlconv
