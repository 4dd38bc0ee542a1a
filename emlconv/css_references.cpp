/*
 * Removes every reference to a remote resource from a CSS style sheet while leaving the rest of
 * the text byte for byte. Tokenizer splits the sheet into tokens that record their byte ranges and
 * collects comment ranges on the side. StripOnce turns those into Edits: comments removed,
 * non-local @import rules removed, and remote url tokens, url/src functions and image-set
 * functions replaced with "none". The edits are applied in one copy. StripRemoteCss repeats the
 * pass until the text stops changing, because each removal can join the text on either side into a
 * new token.
 */
#include "emlconv/css_references.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace emlconv {
namespace {

// Only the kinds that StripOnce and its helpers tell apart are separate; other single characters
// become kDelim or kOther.
enum class Kind {
  kWhitespace,
  kString,
  kBadString,
  kIdent,
  kFunction,
  kAtKeyword,
  kHash,
  kUrl,
  kBadUrl,
  kNumber,
  kDelim,
  kOpenParen,
  kCloseParen,
  kOpenCurly,
  kCloseCurly,
  kSemicolon,
  kOther,
};

// begin and end are byte offsets into the tokenized text, with end exclusive. value is filled only
// for strings, url tokens, idents, functions and at-keywords; hashes and numbers leave it empty.
struct Token {
  Kind kind;
  size_t begin;
  size_t end;
  std::string value;  // escapes read: the name, the string or the address
};

bool IsNewline(unsigned char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || IsNewline(c); }
bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsName(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }
// A byte in this range inside an unquoted url() makes the token a bad url.
bool IsNonPrintable(unsigned char c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

// CSS reads an escaped U+0000 as U+FFFD; the encoder replaces whatever
// else is no character (surrogates, past U+10FFFF).
void AppendCodePoint(std::string& out, uint32_t c) { platform::AppendUtf8(out, c == 0 ? 0xFFFD : c); }

// Lowers ASCII letters only, so names compare the same under any locale and UTF-8 bytes pass
// through unchanged.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The tokenizer of the CSS syntax rules, over bytes (UTF-8 passes through as
// name characters). Comments are skipped; every token keeps its place.
class Tokenizer {
 public:
  // Keeps only a view, so the text must outlive the Tokenizer and the offsets in its tokens.
  explicit Tokenizer(std::string_view css) : s_(css) {}

  // Comments go too: what they say is never read, and a page that names no
  // host is easier to be sure of.
  std::vector<Token> All(std::vector<std::pair<size_t, size_t>>& comments) {
    // Comment ranges go into the caller's vector; the pointer is reset on each call, so that
    // vector must stay alive while All runs.
    comments_ = &comments;
    std::vector<Token> tokens;
    for (;;) {
      SkipComments();
      if (p_ >= s_.size()) break;
      tokens.push_back(Next());
    }
    return tokens;
  }

 private:
  // Reading past the end yields 0, which lets lookaheads such as At(p_ + 2) skip bounds checks;
  // Has tells a real NUL byte apart from the end.
  unsigned char At(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }
  bool Has(size_t i) const { return i < s_.size(); }

  void SkipComments() {
    // An unclosed comment runs to the end of the text, and that whole tail is recorded as a
    // comment and later removed.
    while (p_ + 1 < s_.size() && s_[p_] == '/' && s_[p_ + 1] == '*') {
      const size_t close = s_.find("*/", p_ + 2);
      const size_t end = close == std::string_view::npos ? s_.size() : close + 2;
      comments_->emplace_back(p_, end);
      p_ = end;
    }
  }

  // A backslash followed by a newline is not an escape; a backslash as the very last byte is, and
  // ConsumeEscape turns it into U+FFFD.
  bool ValidEscape(size_t i) const { return Has(i) && At(i) == '\\' && (!Has(i + 1) || !IsNewline(At(i + 1))); }
  bool StartsIdent(size_t i) const {
    if (!Has(i)) return false;
    // A leading '-' starts an ident only when the next byte is a name start, another '-', or a
    // valid escape: "-x" and "--a" do, while "-1" does not.
    if (At(i) == '-') return (Has(i + 1) && (IsNameStart(At(i + 1)) || At(i + 1) == '-')) || ValidEscape(i + 1);
    return IsNameStart(At(i)) || ValidEscape(i);
  }
  bool StartsNumber(size_t i) const {
    if (!Has(i)) return false;
    size_t k = i;
    if (At(k) == '+' || At(k) == '-') ++k;
    // At(k) is 0 past the end, so the IsDigit test already fails there.
    if (IsDigit(At(k)) && Has(k)) return true;
    return At(k) == '.' && Has(k + 1) && IsDigit(At(k + 1));
  }

  // After the backslash at p_ (already known to be a valid escape).
  void ConsumeEscape(std::string& out) {
    // Up to six hex digits form a code point, and one following blank is swallowed: "\41 b" reads
    // as "Ab" and "\000041" as "A".
    ++p_;
    if (!Has(p_)) {
      AppendCodePoint(out, 0xFFFD);
      return;
    }
    if (IsHex(At(p_))) {
      uint32_t value = 0;
      int digits = 0;
      while (digits < 6 && Has(p_) && IsHex(At(p_))) {
        const unsigned char c = At(p_++);
        value = value * 16 + static_cast<uint32_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        ++digits;
      }
      // A CR LF pair after the hex digits counts as one blank and is consumed whole.
      if (Has(p_) && At(p_) == '\r' && At(p_ + 1) == '\n') {
        p_ += 2;
      } else if (Has(p_) && IsSpace(At(p_))) {
        ++p_;
      }
      AppendCodePoint(out, value);
      return;
    }
    // Any other escaped byte stands for itself, so "\)" puts ")" into the value without closing
    // anything.
    out += s_[p_++];
  }

  std::string ConsumeName() {
    std::string name;
    while (Has(p_)) {
      if (IsName(At(p_))) {
        name += s_[p_++];
      } else if (ValidEscape(p_)) {
        ConsumeEscape(name);
      } else {
        break;
      }
    }
    return name;
  }

  // Skips the rest of a bad url through its ")", stepping over escapes so that an escaped ")" does
  // not end it early.
  void ConsumeBadUrlRemnants() {
    while (Has(p_)) {
      if (At(p_) == ')') {
        ++p_;
        return;
      }
      if (ValidEscape(p_)) {
        std::string ignored;
        ConsumeEscape(ignored);
      } else {
        ++p_;
      }
    }
  }

  // Reads an unquoted url( body, with leading blanks skipped; the token spans from the name to
  // just past ")" or to the end of the text.
  Token ConsumeUrl(size_t begin) {
    Token t{Kind::kUrl, begin, 0, {}};
    while (Has(p_) && IsSpace(At(p_))) ++p_;
    for (;;) {
      if (!Has(p_)) break;
      const unsigned char c = At(p_);
      if (c == ')') {
        ++p_;
        break;
      }
      // Blanks are allowed only right before ")": "url(a )" is fine, while "url(a b)" is a bad
      // url.
      if (IsSpace(c)) {
        while (Has(p_) && IsSpace(At(p_))) ++p_;
        if (!Has(p_)) break;
        if (At(p_) == ')') {
          ++p_;
          break;
        }
        t.kind = Kind::kBadUrl;
        ConsumeBadUrlRemnants();
        break;
      }
      // A quote, "(" or non-printable byte inside an unquoted url makes the whole token bad.
      if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c)) {
        t.kind = Kind::kBadUrl;
        ConsumeBadUrlRemnants();
        break;
      }
      if (c == '\\') {
        if (ValidEscape(p_)) {
          ConsumeEscape(t.value);
          continue;
        }
        t.kind = Kind::kBadUrl;
        ConsumeBadUrlRemnants();
        break;
      }
      t.value += s_[p_++];
    }
    t.end = p_;
    return t;
  }

  Token ConsumeIdentLike(size_t begin) {
    std::string name = ConsumeName();
    // The name is compared after escapes are read and case is lowered, so "U\72l(" counts as url(
    // too.
    if (AsciiLower(name) == "url" && Has(p_) && At(p_) == '(') {
      ++p_;
      size_t k = p_;
      while (Has(k) && IsSpace(At(k))) ++k;
      // A quoted argument keeps url( a function token; the blanks and the string then come as
      // tokens of their own.
      if (Has(k) && (At(k) == '"' || At(k) == '\'')) return {Kind::kFunction, begin, p_, std::move(name)};
      return ConsumeUrl(begin);
    }
    if (Has(p_) && At(p_) == '(') {
      ++p_;
      return {Kind::kFunction, begin, p_, std::move(name)};
    }
    return {Kind::kIdent, begin, p_, std::move(name)};
  }

  // The token runs through the closing quote. At an unescaped newline it stops before the newline
  // and becomes kBadString. A string left open at the end is still kString.
  Token ConsumeString(size_t begin) {
    const char quote = s_[p_++];
    Token t{Kind::kString, begin, 0, {}};
    while (Has(p_)) {
      const unsigned char c = At(p_);
      if (c == static_cast<unsigned char>(quote)) {
        ++p_;
        break;
      }
      if (IsNewline(c)) {
        t.kind = Kind::kBadString;
        break;
      }
      if (c == '\\') {
        if (!Has(p_ + 1)) {
          ++p_;
        } else if (IsNewline(At(p_ + 1))) {
          // An escaped line break (CR LF as one) is a continuation and adds nothing to the value.
          p_ += (At(p_ + 1) == '\r' && At(p_ + 2) == '\n') ? 3 : 2;
        } else {
          ConsumeEscape(t.value);
        }
        continue;
      }
      t.value += s_[p_++];
    }
    t.end = p_;
    return t;
  }

  // Only the extent matters: sign, digits, fraction, exponent, then a unit ("12px") or "%" are all
  // taken into one kNumber token with no value.
  Token ConsumeNumeric(size_t begin) {
    if (At(p_) == '+' || At(p_) == '-') ++p_;
    while (Has(p_) && IsDigit(At(p_))) ++p_;
    if (Has(p_ + 1) && At(p_) == '.' && IsDigit(At(p_ + 1))) {
      ++p_;
      while (Has(p_) && IsDigit(At(p_))) ++p_;
    }
    // "e" counts as an exponent only when a digit follows, directly or after a sign; in "1em" the
    // "em" becomes the unit.
    if ((At(p_) == 'e' || At(p_) == 'E') &&
        (IsDigit(At(p_ + 1)) || ((At(p_ + 1) == '+' || At(p_ + 1) == '-') && IsDigit(At(p_ + 2))))) {
      p_ += 2;
      while (Has(p_) && IsDigit(At(p_))) ++p_;
    }
    if (StartsIdent(p_)) {
      ConsumeName();
    } else if (Has(p_) && At(p_) == '%') {
      ++p_;
    }
    return {Kind::kNumber, begin, p_, {}};
  }

  // Called with p_ on a byte that is not part of a comment; each call consumes at least one byte,
  // so All always advances.
  Token Next() {
    const size_t begin = p_;
    const unsigned char c = At(p_);
    if (IsSpace(c)) {
      while (Has(p_) && IsSpace(At(p_))) ++p_;
      return {Kind::kWhitespace, begin, p_, {}};
    }
    if (c == '"' || c == '\'') return ConsumeString(begin);
    if (c == '#') {
      ++p_;
      if (Has(p_) && (IsName(At(p_)) || ValidEscape(p_))) {
        ConsumeName();
        return {Kind::kHash, begin, p_, {}};
      }
      return {Kind::kDelim, begin, p_, {}};
    }
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == ';') {
      ++p_;
      const Kind kind = c == '(' ? Kind::kOpenParen
                        : c == ')' ? Kind::kCloseParen
                        : c == '{' ? Kind::kOpenCurly
                        : c == '}' ? Kind::kCloseCurly
                                   : Kind::kSemicolon;
      return {kind, begin, p_, {}};
    }
    if (c == '+' || c == '.') {
      if (StartsNumber(p_)) return ConsumeNumeric(begin);
      ++p_;
      return {Kind::kDelim, begin, p_, {}};
    }
    if (c == '-') {
      if (StartsNumber(p_)) return ConsumeNumeric(begin);
      // "-->" and, below, "<!--" become single kOther tokens.
      if (At(p_ + 1) == '-' && At(p_ + 2) == '>') {
        p_ += 3;
        return {Kind::kOther, begin, p_, {}};
      }
      if (StartsIdent(p_)) return ConsumeIdentLike(begin);
      ++p_;
      return {Kind::kDelim, begin, p_, {}};
    }
    if (c == '<' && s_.substr(p_, 4) == "<!--") {
      p_ += 4;
      return {Kind::kOther, begin, p_, {}};
    }
    if (c == '@') {
      ++p_;
      if (StartsIdent(p_)) {
        std::string name = ConsumeName();
        return {Kind::kAtKeyword, begin, p_, std::move(name)};
      }
      return {Kind::kDelim, begin, p_, {}};
    }
    if (c == '\\') {
      // A leading valid escape starts an ident, so "\75rl(x)" is read as a url token.
      if (ValidEscape(p_)) return ConsumeIdentLike(begin);
      ++p_;
      return {Kind::kDelim, begin, p_, {}};
    }
    if (IsDigit(c)) return ConsumeNumeric(begin);
    if (IsNameStart(c)) return ConsumeIdentLike(begin);
    ++p_;
    return {Kind::kOther, begin, p_, {}};
  }

  std::string_view s_;
  size_t p_ = 0;
  std::vector<std::pair<size_t, size_t>>* comments_ = nullptr;
};

// text points at a string literal ("" or "none"), so it stays valid after StripOnce returns.
struct Edit {
  size_t begin;
  size_t end;
  std::string_view text;
};

// The index just past the ")" that closes the block opened by tokens[open]
// (a function or "("), or the end.
size_t BlockEnd(const std::vector<Token>& tokens, size_t open) {
  // Counts url/src and other function tokens and "(" as openers: for url( ( a ) ) the depth goes
  // 1, 2, 1, 0 at the last ")", and the index after it is returned.
  int depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::kFunction || tokens[i].kind == Kind::kOpenParen) ++depth;
    if (tokens[i].kind == Kind::kCloseParen && --depth == 0) return i + 1;
  }
  return tokens.size();
}

size_t SkipWhitespace(const std::vector<Token>& tokens, size_t i, size_t end) {
  while (i < end && tokens[i].kind == Kind::kWhitespace) ++i;
  return i;
}

bool IsUrlFunction(const Token& t) {
  if (t.kind != Kind::kFunction) return false;
  const std::string name = AsciiLower(t.value);
  return name == "url" || name == "src";
}

bool IsImageSet(const Token& t) {
  if (t.kind != Kind::kFunction) return false;
  const std::string name = AsciiLower(t.value);
  return name == "image-set" || name.ends_with("-image-set");
}

// Any address inside tokens [from, to) that is not local for that use; a
// bad url token counts as remote, since other readers may take it whole.
bool HoldsRemote(const std::vector<Token>& tokens, size_t from, size_t to, ReferenceUse use, bool stringsAreUrls) {
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    // A bad url counts as remote whatever it holds.
    if (t.kind == Kind::kBadUrl) return true;
    if (t.kind == Kind::kUrl && !IsLocalReference(t.value, use)) return true;
    if ((t.kind == Kind::kString || t.kind == Kind::kBadString) && stringsAreUrls &&
        !IsLocalReference(t.value, use)) {
      return true;
    }
    // A nested url/src function is checked with its strings taken as addresses, and its whole
    // block is then skipped.
    if (IsUrlFunction(t)) {
      const size_t end = BlockEnd(tokens, i);
      if (HoldsRemote(tokens, i + 1, end, use, true)) return true;
      // The loop's ++i lands just past the block; when the block is unclosed, end is tokens.size()
      // and the loop stops.
      i = end - 1;
    }
  }
  return false;
}

// Where an @import (or another at-rule) at tokens[at] ends: past its ";",
// past the block it opens, or at the end.
size_t AtRuleEnd(const std::vector<Token>& tokens, size_t at) {
  // A ";" ends the rule only if it comes before any "{"; otherwise the rule runs through the brace
  // that closes the first block.
  for (size_t i = at + 1; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::kSemicolon) return i + 1;
    if (tokens[i].kind == Kind::kOpenCurly) {
      int depth = 0;
      for (size_t k = i; k < tokens.size(); ++k) {
        if (tokens[k].kind == Kind::kOpenCurly) ++depth;
        if (tokens[k].kind == Kind::kCloseCurly && --depth == 0) return k + 1;
      }
      return tokens.size();
    }
  }
  return tokens.size();
}

}  // namespace

// Local means no host can be reached: relative references, "cid:", "about:", and "file:" without a
// host; "data:" counts only for pictures.
bool IsLocalReference(std::string_view url, ReferenceUse use) {
  // As URL parsers read it: leading and trailing C0 controls and blanks
  // dropped, tabs and line breaks dropped anywhere, backslash as slash.
  std::string s;
  s.reserve(url.size());
  for (const char ch : url) {
    if (ch == '\t' || ch == '\n' || ch == '\r') continue;
    s += ch == '\\' ? '/' : ch;
  }
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  const std::string_view u = std::string_view(s).substr(b, e - b);
  // Protocol-relative "//host/x" names a host, so it is remote.
  if (u.starts_with("//")) return false;
  size_t colon = 0;
  const bool schemeStart = !u.empty() && ((u[0] | 0x20) >= 'a' && (u[0] | 0x20) <= 'z');
  if (schemeStart) {
    colon = 1;
    while (colon < u.size() && (std::isalnum(static_cast<unsigned char>(u[colon])) || u[colon] == '+' ||
                                u[colon] == '-' || u[colon] == '.')) {
      ++colon;
    }
  }
  // No scheme means relative, so local. Because backslashes became slashes, "c:\x" has the scheme
  // "c" and is remote.
  if (!schemeStart || colon >= u.size() || u[colon] != ':') return true;  // relative
  const std::string scheme = AsciiLower(u.substr(0, colon));
  if (scheme == "file" || scheme == "about" || scheme == "cid") {
    // "file://host/..." names a host.
    return !(scheme == "file" && u.substr(colon + 1).starts_with("//") && !u.substr(colon + 1).starts_with("///"));
  }
  // Every other scheme, such as http, is remote; data is local only for a kPicture use.
  return scheme == "data" && use == ReferenceUse::kPicture;
}

namespace {

// One pass: comments removed, remote references replaced or removed.
std::string StripOnce(std::string_view css) {
  // Collects edits over the original offsets first and applies them afterwards, so the token
  // positions never shift while the pass runs.
  std::vector<std::pair<size_t, size_t>> comments;
  const std::vector<Token> tokens = Tokenizer(css).All(comments);
  std::vector<Edit> edits;
  for (const auto& [begin, end] : comments) edits.push_back({begin, end, ""});
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // The target is the first token after @import apart from blanks. A missing target, or one of
    // any other kind, leaves local false and drops the whole rule.
    if (t.kind == Kind::kAtKeyword && AsciiLower(t.value) == "import") {
      const size_t end = AtRuleEnd(tokens, i);
      const size_t target = SkipWhitespace(tokens, i + 1, end);
      bool local = false;
      if (target < end) {
        const Token& x = tokens[target];
        if (x.kind == Kind::kString || x.kind == Kind::kUrl) local = IsLocalReference(x.value, ReferenceUse::kDocument);
        if (IsUrlFunction(x)) local = !HoldsRemote(tokens, target + 1, BlockEnd(tokens, target), ReferenceUse::kDocument, true);
      }
      if (!local) {
        // The cut runs to the start of the token after the rule, so comments between the rule and
        // that token fall inside it and are skipped when the edits are applied.
        edits.push_back({t.begin, end < tokens.size() ? tokens[end].begin : css.size(), ""});
        i = end - 1;
      }
      continue;
    }
    // A remote or bad unquoted url token is replaced with "none", so the property still has a
    // value.
    if (t.kind == Kind::kBadUrl || (t.kind == Kind::kUrl && !IsLocalReference(t.value, ReferenceUse::kPicture))) {
      edits.push_back({t.begin, t.end, "none"});
      continue;
    }
    // For a url/src or image-set function, the function and everything through its ")" become
    // "none" as soon as any address inside is remote.
    if (IsUrlFunction(t) || IsImageSet(t)) {
      const size_t end = BlockEnd(tokens, i);
      if (HoldsRemote(tokens, i + 1, end, ReferenceUse::kPicture, true)) {
        edits.push_back({t.begin, end < tokens.size() ? tokens[end].begin : css.size(), "none"});
        i = end - 1;
      }
    }
  }
  // Returning the input unchanged lets StripRemoteCss see that the text is stable.
  if (edits.empty()) return std::string(css);
  // Comment edits and rule edits come from two loops, so sorting by start is needed before the
  // single forward copy.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(css.size());
  size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.begin < copied) continue;  // a comment inside a removed rule
    out.append(css, copied, edit.begin - copied);
    out += edit.text;
    copied = edit.end;
  }
  // Copies whatever follows the last edit.
  out.append(css, copied);
  return out;
}

}  // namespace

std::string StripRemoteCss(std::string_view css) {
  // Taking a comment or a rule out joins what stood around it: "u/**/rl(",
  // "url/**/(" and "ur@import 'x';l(" become a live url( once the middle is
  // gone. So the result is read again until a pass changes nothing; a
  // style sheet built to keep changing past a few passes is dropped whole.
  constexpr int kMaxPasses = 8;
  // Each pass reads the output of the one before. Returning on an unchanged pass means only text
  // that survives a fresh tokenization is returned.
  std::string text(css);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    std::string next = StripOnce(text);
    if (next == text) return text;
    text = std::move(next);
  }
  // Eight passes that still change the text give an empty style sheet.
  return {};
}

}  // namespace emlconv
