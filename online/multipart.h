// Sending form fields and files as one multipart/form-data POST (the bug
// report's upload), and the helpers its form building uses: reading a file
// into memory and converting text to and from UTF-8.
#pragma once

#include <string>
#include <vector>

#include "online/http_client.h"
#include "online/transfer_limits.h"

namespace online {

// One part of the form.
struct MultipartPart {
  std::string name;         // the form field's name
  std::string value;        // UTF-8 text, sent up to its first NUL when the part has no file name
  std::string fileName;     // empty for a text field
  std::string contentType;  // may be empty (no Content-Type line)
  std::vector<char> data;   // sent when the part has a file name
};

// The boundary the upload starts from.
inline constexpr char kMultipartBoundary[] = "----BrindlewaxLogBoundary8f21ac";

// Appends one part to `body`: "--<boundary>", the Content-Disposition line
// (name, and the file name when there is one), the Content-Type line when
// there is a type, an empty line, the data or the text, and CRLF. In the name
// and the file name a double quote, CR and LF are written as %22, %0D and
// %0A, so that no name can end its header line or add one. Returns `body`.
std::string& WriteMultipartPart(std::string& body, const char* boundary, const MultipartPart& part);

// kMultipartBoundary, or, while some part holds it (in any of its texts or
// its data), the boundary followed by "-1", "-2", ... until one is found that
// no part holds.
std::string ChooseMultipartBoundary(const std::vector<MultipartPart>& parts);

// Time-outs of one upload (transfer_limits.h).
struct UploadLimits {
  long connectTimeoutMs = kUploadConnectMs;  // to have a connection
  long stallTimeoutMs = kUploadStallMs;      // sending or receiving that moves no byte for this long ends it
  long deadlineMs = 0;                       // the whole upload; 0: UploadDeadlineMs of the body's size
};

// POSTs the parts (the boundary from ChooseMultipartBoundary, named in the
// Content-Type header) to `url` without following redirects, with
// `userAgent`. True when the server answered with a status below 400 (a
// redirect included). Otherwise false with `errorText`: "Bad URL" (not an
// http or https address), "InternetOpen failed" (no HTTP client could be
// had), "Network error (N)" with libcurl's result code N for any transfer
// failure or time-out (28 when it passed its deadline or stalled), "HTTP N" for a status of 400 or above, "HTTP 0" when
// no status could be read. `reply` gets at most the first 64 KiB of the answer.
// `ended`, when given, gets what ended the exchange (which of the limits, for
// a time-out), since the texts tell a stall and a deadline apart by neither.
bool HttpPostMultipart(const std::wstring& url, const std::vector<MultipartPart>& parts, std::string& reply,
                       std::wstring& errorText, const std::wstring& userAgent);
bool HttpPostMultipart(const std::wstring& url, const std::vector<MultipartPart>& parts, std::string& reply,
                       std::wstring& errorText, const std::wstring& userAgent, const UploadLimits& limits,
                       HttpOutcome* ended = nullptr);

// Whether ReadFileBytes follows a symbolic link at the path.
enum class FileLinks { kFollow, kRefuse };

// Reads the whole file at `path` into `bytes`. False, with `bytes` empty, when
// it cannot be opened, is not a regular file, is empty, holds 4 GiB or more or
// more than `limit` bytes, or cannot be read whole. With FileLinks::kRefuse a
// link at `path` counts as a file that cannot be opened. A file another
// writer holds open is read all the same.
bool ReadFileBytes(const std::wstring& path, std::vector<char>& bytes, unsigned limit,
                   FileLinks links = FileLinks::kFollow);

// Wide text to UTF-8 (empty for empty text).
std::string ToUtf8(const std::wstring& text);

// `length` bytes of UTF-8 to wide text; empty for a null pointer or a length
// of 0 or less. Invalid sequences become U+FFFD.
std::wstring FromUtf8(const char* bytes, int length);

}  // namespace online
