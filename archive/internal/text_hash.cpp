/*
 * Hashes message body text for comparison: ASCII letters are lower-cased, each run of whitespace
 * becomes one space with leading and trailing whitespace dropped, and the result is hashed with
 * 64-bit FNV-1a.
 */
#include "archive/internal/text_hash.h"

namespace tovrin {
namespace {

bool IsSpace(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

}  // namespace

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::string NormaliseText(std::string_view text) {
  std::string out;
  AppendNormalisedText(out, text);
  return out;
}

void AppendNormalisedText(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const size_t start = out.size();
  bool pendingBlank = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSpace(c)) {
      // A blank is pending only once this call has written something, so leading whitespace
      // vanishes and trailing whitespace is never written: "  Hi\t\tThere " becomes "hi there".
      pendingBlank = out.size() > start;
      continue;
    }
    if (pendingBlank) {
      out += ' ';
      pendingBlank = false;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
  }
}

uint64_t HashBodyText(std::string_view htmlBody, std::string_view plainBody) {
  // A non-empty plain body wins; otherwise tags are cut from the HTML, each '>' leaving a space,
  // so "<p>A</p><p>B</p>" gives " A  B " and then "a b".
  if (!plainBody.empty()) return Fnv1a64(NormaliseText(plainBody));
  std::string text;
  text.reserve(htmlBody.size());
  bool inTag = false;
  for (const char ch : htmlBody) {
    if (ch == '<') {
      inTag = true;
    } else if (ch == '>') {
      inTag = false;
      text += ' ';
    } else if (!inTag) {
      text += ch;
    }
  }
  return Fnv1a64(NormaliseText(text));
}

}  // namespace tovrin
