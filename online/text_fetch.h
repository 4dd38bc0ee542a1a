// Reading a short text from the maker's web servers: the version page and the
// promotion service answer with a few lines of plain text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "online/transfer_limits.h"

namespace online {

// Raised by HttpGetText when no HTTP client can be had at all (libcurl could
// not be initialised); every other failure is an empty text.
class NetworkUnavailable : public std::runtime_error {
 public:
  NetworkUnavailable() : std::runtime_error("the HTTP client cannot be initialised") {}
};

struct TextFetchLimits {
  int attempts = kTextAttempts;             // made one after the other, without a pause
  long attemptTimeoutMs = kTextAttemptMs;   // bounds one whole attempt, connecting included
  size_t maxBodyBytes = kTextMaxBodyBytes;  // a longer body fails the attempt
};

// GET of `url` as text. The body is read as UTF-8 (each invalid sequence
// becomes U+FFFD) line by line: carriage returns are dropped wherever they
// stand, one line is at most 8,190 bytes (a longer one reads as several), of
// which the first 4,096 are kept (never cutting a character in two), and a
// NUL byte ends the line's text. The lines are joined, each followed by one
// line feed, and the whole is trimmed of white space (iswspace) at both ends.
// An attempt fails on any transfer error, a status of 400 or above, a body
// longer than the limit or a transfer that takes longer than its time-out;
// after the last failed attempt the result is empty. Redirects are followed
// (at most 5, http and https only). Throws NetworkUnavailable (see above).
std::wstring HttpGetText(const std::wstring& url);
std::wstring HttpGetText(const std::wstring& url, const TextFetchLimits& limits);

// The user agent of the text fetches: the program's name.
std::string TextFetchUserAgent();

// Trims white space as iswspace defines it from both ends.
std::wstring TrimWide(std::wstring_view text);

}  // namespace online
