/*
 * Maps a charset name taken from a mail header or body to a converter and turns bytes of that
 * charset into UTF-8. A name is first cleaned by CleanName and matched exactly against kCharsets.
 * A name outside the table is passed to iconv only if it is made of plain characters and
 * IconvKnows confirms iconv can open it. ConvertWithIconv then streams the bytes through iconv in
 * fixed-size chunks, replacing bytes that do not convert rather than failing. IconvKnows keeps its
 * cached answers in static sets behind one mutex shared by all callers.
 */
#include "emlconv/charset_names.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/converters.h"

namespace emlconv {
namespace {

// One table row: a name as mail writes it after CleanName, its Windows code page, and the iconv
// converter that reads it.
struct NamedCharset {
  const char* name;
  uint32_t codePage;
  const char* converter;
};

// Lookup is an exact match on the cleaned name, so each alias needs its own row, and row order
// does not matter; several rows share one code page and converter, and the ASCII names read
// through the UTF-8 converter.
constexpr NamedCharset kCharsets[] = {
    {"utf-8", 65001, "UTF-8"},
    {"utf8", 65001, "UTF-8"},
    {"utf-7", 65000, "UTF-7"},
    {"utf7", 65000, "UTF-7"},
    {"unicode-1-1-utf-7", 65000, "UTF-7"},
    {"us-ascii", 20127, "UTF-8"},
    {"ascii", 20127, "UTF-8"},
    {"ansi_x3.4-1968", 20127, "UTF-8"},
    {"iso-8859-1", 28591, "ISO-8859-1"},
    {"latin1", 28591, "ISO-8859-1"},
    {"iso-8859-2", 28592, "ISO-8859-2"},
    {"iso-8859-3", 28593, "ISO-8859-3"},
    {"iso-8859-4", 28594, "ISO-8859-4"},
    {"iso-8859-5", 28595, "ISO-8859-5"},
    {"iso-8859-6", 28596, "ISO-8859-6"},
    {"iso-8859-7", 28597, "ISO-8859-7"},
    {"iso-8859-8", 28598, "ISO-8859-8"},
    {"iso-8859-8-i", 28598, "ISO-8859-8"},
    {"iso-8859-9", 28599, "ISO-8859-9"},
    {"iso-8859-10", 28600, "ISO-8859-10"},
    {"iso-8859-13", 28603, "ISO-8859-13"},
    {"iso-8859-14", 28604, "ISO-8859-14"},
    {"iso-8859-15", 28605, "ISO-8859-15"},
    {"iso-8859-16", 28606, "ISO-8859-16"},
    {"windows-1250", 1250, "CP1250"},
    {"windows-1251", 1251, "CP1251"},
    {"windows-1252", 1252, "CP1252"},
    {"windows-1253", 1253, "CP1253"},
    {"windows-1254", 1254, "CP1254"},
    {"windows-1255", 1255, "CP1255"},
    {"windows-1256", 1256, "CP1256"},
    {"windows-1257", 1257, "CP1257"},
    {"windows-1258", 1258, "CP1258"},
    {"koi8-r", 20866, "KOI8-R"},
    {"koi8-u", 21866, "KOI8-U"},
    {"koi8-ru", 21866, "KOI8-RU"},
    {"ibm866", 866, "CP866"},
    {"cp866", 866, "CP866"},
    {"dos-866", 866, "CP866"},
    {"x-mac-cyrillic", 10007, "MAC-CYRILLIC"},
    {"macintosh", 10000, "MACINTOSH"},
    {"gb2312", 936, "GB18030"},
    {"gbk", 936, "GB18030"},
    {"x-gbk", 936, "GB18030"},
    {"cp936", 936, "GB18030"},
    {"euc-cn", 936, "GB18030"},
    {"csgb2312", 936, "GB18030"},
    {"gb18030", 54936, "GB18030"},
    {"big5", 950, "CP950"},
    {"x-big5", 950, "CP950"},
    {"cp950", 950, "CP950"},
    {"big5-hkscs", 950, "BIG5-HKSCS"},
    {"shift_jis", 932, "CP932"},
    {"shift-jis", 932, "CP932"},
    {"sjis", 932, "CP932"},
    {"x-sjis", 932, "CP932"},
    {"ms_kanji", 932, "CP932"},
    {"csshiftjis", 932, "CP932"},
    {"windows-31j", 932, "CP932"},
    {"cp932", 932, "CP932"},
    {"euc-jp", 20932, "EUC-JP-MS"},
    {"x-euc-jp", 20932, "EUC-JP-MS"},
    {"iso-2022-jp", 50220, "ISO-2022-JP-2"},
    {"csiso2022jp", 50220, "ISO-2022-JP-2"},
    {"euc-kr", 51949, "CP949"},
    {"ks_c_5601-1987", 949, "CP949"},
    {"ks_c_5601", 949, "CP949"},
    {"ksc5601", 949, "CP949"},
    {"ksc_5601", 949, "CP949"},
    {"x-windows-949", 949, "CP949"},
    {"cp949", 949, "CP949"},
    {"iso-2022-kr", 50225, "ISO-2022-KR"},
    {"tis-620", 874, "CP874"},
    {"windows-874", 874, "CP874"},
    {"utf-16", 1200, "UTF-16"},
    {"utf-16le", 1200, "UTF-16LE"},
    {"unicode", 1200, "UTF-16LE"},
    {"utf-16be", 1201, "UTF-16BE"},
};

// Trims blanks and line breaks, lower-cases ASCII only, cuts at '*', then drops one leading and
// one trailing double quote: ` "UTF-8*en" ` becomes `"utf-8`, then `utf-8`.
std::string CleanName(std::string_view name) {
  size_t b = 0;
  size_t e = name.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(name[b])) ++b;
  while (e > b && blank(name[e - 1])) --e;
  std::string s(name.substr(b, e - b));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The cut comes before the quote removal, so a quote standing before the '*' is handled only by
  // the leading-quote step.
  if (const size_t star = s.find('*'); star != std::string::npos) s.resize(star);
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Linear scan; returns a pointer into the static table, so it stays valid for the whole run.
const NamedCharset* FindInTable(const std::string& clean) {
  for (const NamedCharset& entry : kCharsets) {
    if (clean == entry.name) return &entry;
  }
  return nullptr;
}

// Whether iconv has a converter of that name to UTF-8; asked once a name.
bool IconvKnows(const std::string& name) {
  // Both a yes and a no are cached for the life of the process, so each distinct name opens a
  // converter at most once; the mutex guards both sets across threads.
  static std::mutex mutex;
  static std::set<std::string> known;
  static std::set<std::string> unknown;
  std::lock_guard<std::mutex> lock(mutex);
  if (known.count(name) != 0) return true;
  if (unknown.count(name) != 0) return false;
  // The probe opens and immediately closes a converter from the name to UTF-8; only whether the
  // open succeeds is kept.
  const iconv_t cd = platform::OpenConverter("UTF-8", name.c_str());
  const bool ok = cd != reinterpret_cast<iconv_t>(-1);
  if (ok) platform::CloseConverter(cd);
  (ok ? known : unknown).insert(name);
  return ok;
}

// Appends the replacement character, encoded as UTF-8, that the header promises for bytes that do
// not convert.
void AppendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

std::optional<MailCharset> FindMailCharset(std::string_view name) {
  const std::string clean = CleanName(name);
  if (clean.empty()) return std::nullopt;
  if (const NamedCharset* entry = FindInTable(clean)) return MailCharset{entry->codePage, entry->converter};
  // Only plain names reach iconv: it also takes "//" suffixes and paths.
  for (const char c : clean) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) return std::nullopt;
  }
  // The name is upper-cased, so it is both the cache key and the converter name returned, in the
  // same style as the table's converter names.
  std::string upper = clean;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!IconvKnows(upper)) return std::nullopt;
  return MailCharset{0, upper};
}

// Only the table is consulted, so a name that only iconv knows gives 0, the same as an unknown
// name.
uint32_t TableCodePage(std::string_view name) {
  const NamedCharset* entry = FindInTable(CleanName(name));
  return entry == nullptr ? 0 : entry->codePage;
}

bool ConvertWithIconv(std::string_view bytes, const std::string& converter, std::string& out) {
  std::string from = converter;
  // With a byte-order mark at the start, iconv's UTF-16 reads it; without one the bytes are read
  // as little-endian.
  if (from == "UTF-16") {
    const bool bom = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                           (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (!bom) from = "UTF-16LE";
  }
  const iconv_t cd = platform::OpenConverter("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  result.reserve(bytes.size() * 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  // Each iconv call fills at most the 4096-byte buffer, and whatever it wrote is appended before
  // the error is examined, so output produced up to a failure is kept.
  while (inLeft > 0) {
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    result.append(buffer, sizeof buffer - outLeft);
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG only means the buffer filled up; it has just been emptied into `result`, so the loop
    // simply calls again.
    if (errno == E2BIG) continue;
    AppendReplacement(result);
    if (errno == EINVAL) break;  // a character cut off at the end
    ++in;                        // EILSEQ: step over the byte
    --inLeft;
  }
  // A final call with no input lets a stateful converter write out whatever it still holds for its
  // shift state.
  char* o = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &outLeft);
  result.append(buffer, sizeof buffer - outLeft);
  platform::CloseConverter(cd);
  // `out` is assigned only here, so when the converter cannot be opened the caller's string is
  // left as it was.
  out = std::move(result);
  return true;
}

// Fails only when the name is unknown; once the name is known, undecodable bytes become
// replacement characters rather than a failure.
bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& out) {
  const std::optional<MailCharset> found = FindMailCharset(charset);
  if (!found) return false;
  return ConvertWithIconv(bytes, found->converter, out);
}

}  // namespace emlconv
