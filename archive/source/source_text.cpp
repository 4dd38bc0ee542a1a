/*
 * Converts stored text to UTF-8 on two paths. Utf16ToUtf8 decodes UTF-16 itself into a buffer
 * sized once, taking four ASCII units per step before falling back to a unit-by-unit loop.
 * CodepageToUtf8 copies ASCII-only input as it is and hands the rest to an iconv converter that is
 * opened and closed within the call. Both stop at the first zero unit or byte.
 */
#include "archive/source/source_text.h"

#include <iconv.h>

#include <cstring>

#include "platform/converters.h"
#include "pstformat/ndb/bytes.h"

namespace tovrin {

using pstformat::Get16;
using pstformat::Get64;


std::string Utf16ToUtf8(const uint8_t* data, size_t size) {
  // Three bytes at most for each code unit (a pair of them takes four):
  // room is made once and written through a pointer.
  std::string out(size / 2 * 3, '\0');
  char* o = out.data();
  auto put = [&o](char32_t c) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  size_t i = 0;
  // Runs of ASCII, four code units at a time: most text is mostly ASCII.
  while (i + 8 <= size) {
    const uint64_t units = Get64(data + i);
    // Every unit below 0x80 and none zero.
    if ((units & 0xFF80FF80FF80FF80ull) != 0) break;
    const uint64_t low = units & 0x007F007F007F007Full;
    // A zero lane turns into 0xFFFF after the subtraction, which sets bit 7 where ~low also has it
    // set; leaving the fast path then lets the unit loop below stop at that zero.
    if (((low - 0x0001000100010001ull) & ~low & 0x0080008000800080ull) != 0) break;
    // The low byte of each lane is the whole character, with the lanes taken from the low bits
    // upward.
    o[0] = static_cast<char>(units);
    o[1] = static_cast<char>(units >> 16);
    o[2] = static_cast<char>(units >> 32);
    o[3] = static_cast<char>(units >> 48);
    o += 4;
    i += 8;
  }
  // An odd last byte is dropped.
  for (; i + 1 < size; i += 2) {
    char32_t c = Get16(data + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      const char32_t low = Get16(data + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Example: D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra i
        // += 2 skips over the low unit.
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A high surrogate with no low unit after it, or a stray low surrogate, becomes U+FFFD.
    put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

bool CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out) {
  out.clear();
  size_t end = 0;
  while (end < size && data[end] != 0) ++end;
  bool ascii = true;
  for (size_t i = 0; i < end; ++i) ascii = ascii && data[i] < 0x80;
  if (ascii || codepage == 65001) {
    out.assign(reinterpret_cast<const char*>(data), end);
    return true;
  }
  // Any other code page is named by its number, for example 1252 becomes "CP1252".
  std::string name = codepage == 20127 ? "ASCII" : codepage == 28591 ? "ISO-8859-1" : "CP" + std::to_string(codepage);
  iconv_t cd = platform::OpenConverter("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.resize(end * 4 + 4);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  size_t inLeft = end;
  char* o = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    // A call that does not fail has consumed all remaining input, so inLeft is zero and the loop
    // ends.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) continue;
    // A byte the code page leaves undefined: keep going past it.
    if (outLeft < 3) {
      ok = false;
      break;
    }
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  platform::CloseConverter(cd);
  // Keeps only the bytes written; when false is returned, out holds what was converted before the
  // room ran out.
  out.resize(out.size() - outLeft);
  return ok;
}

}  // namespace tovrin
