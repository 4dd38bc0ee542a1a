#include "enginecore/codepage_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/converters.h"

namespace tovrin {
namespace {

struct CodepageName {
  uint32_t codepage;
  const char* name;
};

// Windows code page numbers and glibc's names for the same tables. Where
// glibc has both the standard table and Microsoft's extension of it (GBK and
// CP936, BIG5 and CP950), the Microsoft one is taken: it is what Windows
// clients wrote.
constexpr CodepageName kCodepageNames[] = {
    {437, "CP437"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {20127, "ASCII"},
    {20866, "KOI8-R"},
    {20932, "EUC-JP"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {51932, "EUC-JP"},
    {51949, "EUC-KR"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// Windows-1252's bytes 0x80-0x9F; 0 marks the five it leaves undefined.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows-1252 by table, so that the last resort needs no converter that
// could be missing and never fails.
std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const char16_t mapped = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : 0;
    AppendUtf8(out, mapped != 0 ? mapped : b);
  }
  return out;
}

// The whole text through iconv; false when the converter is missing or any
// byte sequence does not convert.
bool IconvToUtf8(std::string_view bytes, const char* from, std::string& out) {
  const iconv_t cd = platform::OpenConverter("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* next = buffer.data();
  size_t outLeft = buffer.size();
  bool ok = true;
  while (ok && inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      const size_t used = static_cast<size_t>(next - buffer.data());
      buffer.resize(buffer.size() * 2);
      next = buffer.data() + used;
      outLeft = buffer.size() - used;
    } else {
      ok = false;  // EILSEQ or EINVAL: a sequence the code page does not define, or cut short
    }
  }
  // Stateful encodings (ISO-2022-JP) may owe a return to their initial state.
  if (ok && iconv(cd, nullptr, nullptr, &next, &outLeft) == static_cast<size_t>(-1)) ok = false;
  platform::CloseConverter(cd);
  if (ok) out.assign(buffer.data(), static_cast<size_t>(next - buffer.data()));
  return ok;
}

}  // namespace

bool CodepageToUtf8Replacing(std::string_view bytes, uint32_t codepage, std::string& out) {
  const char* name = IconvNameOfCodepage(codepage);
  if (name == nullptr) return false;
  const iconv_t cd = platform::OpenConverter("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string result;
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  const auto flush = [&](char* next) { result.append(buffer.data(), static_cast<size_t>(next - buffer.data())); };
  while (inLeft > 0) {
    char* next = buffer.data();
    size_t outLeft = buffer.size();
    const size_t done = iconv(cd, &in, &inLeft, &next, &outLeft);
    flush(next);
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte the code page does not define, or a character cut off at the
    // end: one replacement character for the byte, then go on after it.
    result += kReplacement;
    ++in;
    --inLeft;
  }
  char* next = buffer.data();
  size_t outLeft = buffer.size();
  if (iconv(cd, nullptr, nullptr, &next, &outLeft) != static_cast<size_t>(-1)) flush(next);
  platform::CloseConverter(cd);
  out = std::move(result);
  return true;
}

const char* IconvNameOfCodepage(uint32_t codepage) {
  for (const CodepageName& entry : kCodepageNames) {
    if (entry.codepage == codepage) return entry.name;
  }
  return nullptr;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII go eight bytes at a time: every body passes here.
    while (i + 8 <= bytes.size()) {
      uint64_t eight = 0;
      std::memcpy(&eight, bytes.data() + i, sizeof eight);
      if ((eight & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2, c = b & 0x1Fu, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, c = b & 0x0Fu, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, c = b & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(bytes[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string CodepageToUtf8(std::string_view bytes, uint32_t codepage) {
  const bool valid = IsValidUtf8(bytes);
  if (codepage == kCodepageUtf8 && valid) return std::string(bytes);
  if (const char* name = IconvNameOfCodepage(codepage)) {
    std::string converted;
    std::string padded;
    std::string_view input = bytes;
    // A UTF-16 text whose last unit ends in a zero byte has lost that byte
    // to the readers' trailing-zero trim.
    if (codepage == 1200 && bytes.size() % 2 != 0) {
      padded = std::string(bytes) + '\0';
      input = padded;
    }
    if (IconvToUtf8(input, name, converted)) return converted;
  }
  if (valid) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

}  // namespace tovrin
