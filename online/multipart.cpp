/*
 * Builds a multipart/form-data body in memory and sends it in one HTTP POST, with helpers to read
 * a file whole and to convert to and from UTF-8. HttpPostMultipart checks the address, uses
 * ChooseMultipartBoundary to pick a boundary that no part contains, appends each part through
 * WriteMultipartPart, closes the body, then hands it to HttpPost. A callback gathers the answer
 * into a capped buffer. The outcome and status then become a boolean and an error text.
 */
#include "online/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "online/http_client.h"
#include "online/transfer_limits.h"
#include "platform/format.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace online {

namespace {

// Escapes only what could close the quoted value or break the header line: a"b becomes a%22b.
// Every other byte, non-ASCII included, is copied as it is.
std::string EscapeHeaderValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// The text a text part sends: its value up to the first NUL.
std::string_view TextOf(const MultipartPart& part) {
  std::string_view value = part.value;
  // With no NUL, find gives npos and substr keeps the whole value.
  return value.substr(0, value.find('\0'));
}

bool PartHolds(const MultipartPart& part, std::string_view boundary) {
  auto holds = [boundary](std::string_view text) { return text.find(boundary) != std::string_view::npos; };
  return holds(part.name) || holds(part.fileName) || holds(part.contentType) ||
         (part.fileName.empty() ? holds(TextOf(part)) : holds(std::string_view(part.data.data(), part.data.size())));
}

}  // namespace

std::string& WriteMultipartPart(std::string& body, const char* boundary, const MultipartPart& part) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += EscapeHeaderValue(part.name);
  body += '"';
  // A non-empty fileName alone makes this a file part; its value is then not sent, just as a text
  // part's data is not.
  if (!part.fileName.empty()) {
    body += "; filename=\"";
    body += EscapeHeaderValue(part.fileName);
    body += '"';
  }
  body += "\r\n";
  if (!part.contentType.empty()) {
    body += "Content-Type: ";
    body += EscapeHeaderValue(part.contentType);
    body += "\r\n";
  }
  body += "\r\n";
  if (!part.fileName.empty()) {
    body.append(part.data.data(), part.data.size());
  } else {
    body += TextOf(part);
  }
  body += "\r\n";
  return body;
}

std::string ChooseMultipartBoundary(const std::vector<MultipartPart>& parts) {
  std::string boundary = kMultipartBoundary;
  // Each suffix is appended to the base, so the candidates are the base, base-1, base-2 and so on,
  // never base-1-2.
  for (unsigned suffix = 1;; ++suffix) {
    bool held = false;
    for (const MultipartPart& part : parts) held = held || PartHolds(part, boundary);
    if (!held) return boundary;
    boundary = std::string(kMultipartBoundary) + "-" + std::to_string(suffix);
  }
}

bool HttpPostMultipart(const std::wstring& url, const std::vector<MultipartPart>& parts, std::string& reply,
                       std::wstring& errorText, const std::wstring& userAgent) {
  // The default limits leave deadlineMs at 0, so the deadline follows the body's size.
  return HttpPostMultipart(url, parts, reply, errorText, userAgent, UploadLimits{});
}

bool HttpPostMultipart(const std::wstring& url, const std::vector<MultipartPart>& parts, std::string& reply,
                       std::wstring& errorText, const std::wstring& userAgent, const UploadLimits& limits,
                       HttpOutcome* ended) {
  reply.clear();
  errorText.clear();
  const std::string address = ToUtf8(url);
  if (!IsHttpUrl(address)) {
    if (ended != nullptr) *ended = HttpOutcome::kBadUrl;
    errorText = L"Bad URL";
    return false;
  }
  const std::string boundary = ChooseMultipartBoundary(parts);
  std::string body;
  for (const MultipartPart& part : parts) WriteMultipartPart(body, boundary.c_str(), part);
  body += "--" + boundary + "--\r\n";

  // "Expect:" keeps libcurl from waiting for a 100-continue answer before
  // it sends a large body.
  const std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "Expect:"};
  HttpLimits httpLimits;
  httpLimits.connectTimeoutMs = limits.connectTimeoutMs;
  httpLimits.stallTimeoutMs = limits.stallTimeoutMs;
  httpLimits.totalTimeoutMs = limits.deadlineMs > 0 ? limits.deadlineMs : UploadDeadlineMs(body.size());
  const HttpResult result =
      HttpPost(address, ToUtf8(userAgent), httpLimits, headers, body, [&reply](std::string_view piece) {
        // Keeps only what fits under kUploadReplyKeptBytes and returns false once the buffer is
        // full, asking HttpPost to stop. With C as the cap and C-10 bytes already kept, a 100-byte
        // piece adds only 10.
        reply.append(piece.substr(0, kUploadReplyKeptBytes - reply.size()));
        return reply.size() < kUploadReplyKeptBytes;
      });
  // Set before the status test, so an answer of 404 still reports kDone.
  if (ended != nullptr) *ended = result.outcome;
  switch (result.outcome) {
    case HttpOutcome::kBadUrl:
      errorText = L"Bad URL";
      return false;
    case HttpOutcome::kNoClient:
      errorText = L"InternetOpen failed";
      return false;
    case HttpOutcome::kDone:
    case HttpOutcome::kStopped:  // the reply reached its cap: the answer is known
      break;
    case HttpOutcome::kTooLarge:
    case HttpOutcome::kCancelled:
    case HttpOutcome::kStalled:
    case HttpOutcome::kDeadline:
    case HttpOutcome::kNetworkError:
      errorText = platform::Utf8ToWide(platform::FormatText("Network error (%d)", result.curlCode));
      return false;
  }
  // A status of 0 or less means none was read; a 3xx status is below 400 and counts as success.
  if (result.status <= 0 || result.status >= 400) {
    errorText = platform::Utf8ToWide(platform::FormatText("HTTP %ld", result.status));
    return false;
  }
  return true;
}

bool ReadFileBytes(const std::wstring& path, std::vector<char>& bytes, unsigned limit, FileLinks links) {
  bytes.clear();
  // Non-blocking, so that a pipe or device with the file's name cannot hang
  // the read; the type test below then turns it away.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
  if (links == FileLinks::kRefuse) flags |= O_NOFOLLOW;
  const int fd = open(platform::NarrowPath(path).c_str(), flags);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the type and size belong to the file that is actually read;
  // an empty file fails too.
  const bool fits = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                    static_cast<unsigned long long>(st.st_size) < (1ull << 32) &&
                    static_cast<unsigned long long>(st.st_size) <= limit;
  if (!fits) {
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, bytes.data() + done, size - done);
    // A read cut short by a signal is retried; end of file or any other error stops the loop, and
    // the short count then fails the check below.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  if (done != size) {
    bytes.clear();
    return false;
  }
  return true;
}

std::string ToUtf8(const std::wstring& text) { return platform::WideToUtf8(text); }

std::wstring FromUtf8(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return {};
  return platform::Utf8ToWide(std::string_view(bytes, static_cast<size_t>(length)));
}

}  // namespace online
