#include "pstformat/ltp/property.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/text.h"
#include "platform/utf16_units.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

Status RequireDefinedType(uint16_t id, uint16_t type) {
  if (!IsDefinedType(type)) {
    return BadInput("property " + Hex(id) + " has type " + Hex(type) + ", which the format does not define");
  }
  return Status();
}

Result<uint64_t> PropValue::SourceSize() const {
  if (sourceFile.empty()) return static_cast<uint64_t>(data.size());
  struct stat st {};
  if (::stat(sourceFile.c_str(), &st) != 0) return IoError("cannot read '" + sourceFile + "'");
  return static_cast<uint64_t>(st.st_size);
}

Result<Bytes> PropValue::Load() const {
  if (sourceFile.empty()) return data;
  const int fd = ::open(sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError("cannot open '" + sourceFile + "': " + std::strerror(errno));
  Bytes out;
  uint8_t buf[1 << 14];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int e = errno;
      ::close(fd);
      return IoError("cannot read '" + sourceFile + "': " + std::strerror(e));
    }
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  ::close(fd);
  return out;
}

PropValue MakeInt32(uint32_t v) {
  PropValue p{kPtInt32, false, {}, {}};
  Append32(p.data, v);
  return p;
}

PropValue MakeBool(bool v) { return PropValue{kPtBoolean, false, Bytes{static_cast<uint8_t>(v ? 1 : 0)}, {}}; }

PropValue MakeInt64(uint64_t v, uint16_t type) {
  PropValue p{type, false, {}, {}};
  Append64(p.data, v);
  return p;
}

PropValue MakeBinary(const Bytes& b) { return PropValue{kPtBinary, false, b, {}}; }

PropValue MakeUnicode(const std::u16string& s) { return PropValue{kPtUnicode, false, Utf16ToBytes(s), {}}; }

PropValue MakeUnicodeUtf8(const std::string& utf8) { return MakeUnicode(Utf8ToUtf16(utf8)); }

namespace {
// Well-formed UTF-8 straight to UTF-16; false, with `out` unfinished, at the
// first byte that is not (the caller then repairs the text).
bool DecodeWellFormedUtf8(std::string_view utf8, std::u16string& out) {
  // No text takes more UTF-16 units than it has UTF-8 bytes: the units are
  // written in place and the rest cut off, rather than appended one by one.
  out.resize(utf8.size());
  char16_t* o = out.data();
  // Runs of ASCII, most of most texts, are widened eight bytes at a time.
  size_t ascii = 0;
  for (; ascii + 8 <= utf8.size(); ascii += 8) {
    uint64_t w;
    std::memcpy(&w, utf8.data() + ascii, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
    for (size_t k = 0; k < 8; ++k) *o++ = static_cast<char16_t>(static_cast<unsigned char>(utf8[ascii + k]));
  }
  const bool whole = WalkWellFormedUtf8(utf8.substr(ascii), [&o](uint32_t cp) {
    o = platform::PutUtf16(o, cp);
    return true;
  });
  out.resize(static_cast<size_t>(o - out.data()));
  return whole;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8, bool* repaired) {
  // Nearly every text is well formed: decoded in one pass, without the
  // round trips through wide text that a repair needs.
  std::u16string direct;
  if (DecodeWellFormedUtf8(utf8, direct)) {
    if (repaired) *repaired = false;
    return direct;
  }
  std::wstring wide = platform::Utf8ToWide(utf8);
  if (repaired) *repaired = platform::WideToUtf8(wide) != utf8;
  std::string le = platform::WideToUtf16Le(wide);
  std::u16string out(le.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(le[2 * i]) | (static_cast<uint8_t>(le[2 * i + 1]) << 8));
  }
  return out;
}

Bytes Utf16ToBytes(const std::u16string& s) {
  Bytes b(s.size() * 2);
  if constexpr (std::endian::native == std::endian::little) {
    // The units are little-endian in memory already.
    if (!s.empty()) std::memcpy(b.data(), s.data(), b.size());
  } else {
    uint8_t* o = b.data();
    for (char16_t c : s) {
      Put16(o, c);
      o += 2;
    }
  }
  return b;
}

std::u16string BytesToUtf16(const Bytes& b) {
  std::u16string s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(Get16(b.data() + 2 * i));
  return s;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  Bytes b = Utf16ToBytes(s);
  return platform::WideToUtf8(platform::Utf16LeToWide(std::string(b.begin(), b.end())));
}

}  // namespace pstformat
