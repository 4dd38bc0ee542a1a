#include "platform/path_text.h"

#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;

bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

wchar_t Escape(unsigned char byte) { return static_cast<wchar_t>(kEscapeBase + byte); }

}  // namespace

std::wstring WidenPath(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<wchar_t>(b0);
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07; }
    // The second byte's range depends on the lead byte, which keeps out
    // overlong forms, encoded surrogates and values above U+10FFFF: their
    // bytes are escaped like any other invalid byte.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    else if (b0 == 0xED) hi = 0x9F;
    else if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;
    int got = len == 0 ? 0 : 1;
    while (got > 0 && got < len && i + got < n) {
      const auto b = static_cast<unsigned char>(s[i + got]);
      if (got == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
      c = (c << 6) | (b & 0x3F);
      ++got;
    }
    if (len == 0 || got < len) {
      // Only the lead byte is escaped here: the bytes after it start over,
      // so a valid character right behind a broken one still decodes.
      out += Escape(b0);
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string NarrowPath(std::wstring_view path) {
  std::string out;
  out.reserve(path.size());
  for (wchar_t ch : path) {
    const auto c = static_cast<char32_t>(ch);
    if (IsEscapedByte(c)) {
      out += static_cast<char>(c - kEscapeBase);
    } else {
      AppendUtf8(out, c);  // U+FFFD for what no UTF-8 name can hold
    }
  }
  return out;
}

std::filesystem::path ToFsPath(std::wstring_view path) { return std::filesystem::path(NarrowPath(path)); }

std::wstring FromFsPath(const std::filesystem::path& path) { return WidenPath(path.native()); }

std::wstring DisplayPath(std::wstring_view path) {
  std::wstring out(path);
  for (wchar_t& ch : out) {
    if (IsEscapedByte(static_cast<char32_t>(ch))) ch = static_cast<wchar_t>(kReplacementChar);
  }
  return out;
}

bool HasEscapedBytes(std::wstring_view path) {
  for (wchar_t ch : path) {
    if (IsEscapedByte(static_cast<char32_t>(ch))) return true;
  }
  return false;
}

std::string PathToUtf16Le(std::wstring_view path) {
  std::string out;
  out.reserve(path.size() * 2);
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsEscapedByte(static_cast<char32_t>(path[i]))) continue;
    out += WideToUtf16Le(path.substr(start, i - start));
    if (i < path.size()) {
      const auto unit = static_cast<char32_t>(path[i]);
      out += static_cast<char>(unit & 0xFF);
      out += static_cast<char>(unit >> 8);
    }
    start = i + 1;
  }
  return out;
}

std::wstring Utf16LeToPath(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2 + 1);
  const size_t units = bytes.size() / 2;
  size_t start = 0;  // in units
  for (size_t i = 0; i <= units; ++i) {
    if (i < units) {
      const auto u = static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
      // A low surrogate that a high one just before it pairs with is half
      // of a character, not an escaped byte.
      const bool paired = i > start && [&] {
        const auto prev = static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i - 2]) |
                                                (static_cast<unsigned char>(bytes[2 * i - 1]) << 8));
        return prev >= 0xD800 && prev <= 0xDBFF;
      }();
      if (!IsEscapedByte(u) || paired) continue;
      out += Utf16LeToWide(bytes.substr(2 * start, 2 * (i - start)));
      out += static_cast<wchar_t>(u);
      start = i + 1;
    } else {
      out += Utf16LeToWide(bytes.substr(2 * start));
    }
  }
  return out;
}

}  // namespace platform
