// The two character rules mail text is read by, each in one place: RFC
// 5322's atext (atoms, dot-atoms: addresses and message ids) and RFC 2045's
// token (media types, parameter names). They differ: a token takes '.' and
// none of "/=?", atext the other way round.
#pragma once

#include <string_view>

namespace emlconv {

// RFC 5322 atext, and every byte from 0x80 on (UTF-8, RFC 6532).
inline bool IsAtext(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 2045 token: printable US-ASCII but for its tspecials.
inline bool IsMimeTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A character of a parameter name found on a line a mailer forgot to
// indent: a token's, but for braces, which no name holds, so that a line of
// code or style is not taken for a parameter.
inline bool IsParameterNameChar(char c) { return IsMimeTokenChar(c) && c != '{' && c != '}'; }

}  // namespace emlconv
