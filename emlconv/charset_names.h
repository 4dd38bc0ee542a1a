// The one table of the charset names mail uses, for header words and
// bodies alike: each name with its Windows code page and the converter
// (iconv) that reads it. Where mail clients write a name for a larger
// table than the name says, the larger one is read (gb2312 and gbk as
// GB18030, ks_c_5601-1987 and euc-kr as CP949, shift_jis as CP932, big5 as
// CP950, iso-2022-jp as ISO-2022-JP-2), as those clients meant. A name
// outside the table that iconv itself knows is read by iconv under that
// name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emlconv {

struct MailCharset {
  uint32_t codePage = 0;  // 0 for a name only iconv knows
  std::string converter;  // iconv's name; "UTF-8" for UTF-8 and ASCII
};

// The name trimmed, lower-cased, cut at a "*" (RFC 2231 language) and
// without surrounding double quotes, then looked up; nothing for a name
// neither the table nor iconv knows.
std::optional<MailCharset> FindMailCharset(std::string_view name);

// The code page of a name of the table, 0 for any other.
uint32_t TableCodePage(std::string_view name);

// `bytes` of the charset as UTF-8: each byte that does not convert becomes
// U+FFFD. UTF-16 without a byte-order mark is read little-endian, as
// Windows writes it. False for a charset FindMailCharset does not know.
bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& out);

// The same for a converter name of MailCharset.
bool ConvertWithIconv(std::string_view bytes, const std::string& converter, std::string& out);

}  // namespace emlconv
