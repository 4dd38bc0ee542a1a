/*
 * Rewrites a promotion's HTML in one left-to-right pass over input cut to `maxChars`. Run splits
 * that input into text runs and markup. Markup parses each tag into a Tag with its Attributes and
 * hands it to StartTag or EndTag, which keep a stack of open element names and write the implied
 * and leftover end tags. Admit checks each start tag against the element, depth, table row, column
 * and cell counts before anything is written, and Bound cuts or drops each attribute through
 * ClampNumber and FilterStyle. Text goes through WithoutBidiControls, and only re-serialized tags
 * reach the output.
 */
#include "online/promo_html.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <string_view>
#include <utility>
#include <vector>

#include "online/server_text.h"

namespace online {

namespace {

// ASCII only: "<é" starts no tag and is written as "&lt;é".
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool IsNameChar(wchar_t c) {
  // The ':' lets a prefixed name such as "o:p" read as a single name.
  return IsAsciiLetter(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' || c == L':';
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f'; }

// Only ASCII letters change, which is enough for comparing names against the lower-case tables
// below.
std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

// Elements that never hold anything and so never stay open.
bool IsVoid(const std::wstring& name) {
  // A void element is not pushed on the open stack, so it needs no end tag and takes no depth
  // level in Admit.
  static const std::wstring_view kVoid[] = {L"area", L"base", L"br", L"col", L"embed", L"hr", L"img", L"input",
                                            L"link", L"meta", L"param", L"source", L"track", L"wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// Text without bidirectional controls, written as characters or as numeric
// references ("&#8238;", "&#x202E;"), which the view would turn into them.
// A reference beyond U+10FFFF names no character; the view would read it
// modulo 2^32 (so "&#x10000202E;" as U+202E): it becomes U+FFFD, as a
// browser shows it.
std::wstring WithoutBidiControls(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (IsBidiControl(text[at])) continue;
    // A reference needs at least "&#" and one more character; a shorter "&#" at the end is copied
    // as text.
    if (text[at] == L'&' && at + 2 < text.size() && text[at + 1] == L'#') {
      const bool hex = text[at + 2] == L'x' || text[at + 2] == L'X';
      // `end` starts at the first digit, after "&#x" or "&#"; `digits` remembers that spot so the
      // code can tell whether any digit was read.
      size_t end = at + (hex ? 3 : 2);
      unsigned long code = 0;
      bool beyond = false;
      const size_t digits = end;
      // Every digit is read, however many there are: the view reads them all.
      while (end < text.size()) {
        const wchar_t c = text[end];
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        if (hex && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        if (hex && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) break;
        if (!beyond) {
          code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
          // Once past U+10FFFF, `code` stops changing but the digits are still consumed.
          // "&#x10000202E;" reaches 0x100002 at its sixth digit, sets `beyond`, and the rest up to
          // ';' is skipped.
          beyond = code > 0x10FFFF;
        }
        ++end;
      }
      // `last` is the ';' when one follows, else the last digit; the loop's ++at then steps past
      // the whole reference.
      const size_t last = end < text.size() && text[end] == L';' ? end : end - 1;
      // `end > digits` means at least one digit was read, so "&#;" and "&#x;" pass through as
      // text.
      if (end > digits && beyond) {
        out += L'\uFFFD';
        at = last;
        continue;
      }
      // A reference to any other character, such as "&#65;", is copied unchanged by the line
      // below.
      if (end > digits && IsBidiControl(static_cast<wchar_t>(code))) {
        at = last;
        continue;
      }
    }
    out += text[at];
  }
  return out;
}

struct Attribute {
  std::wstring name;  // lower case
  std::wstring value;
  // Tells "<td nowrap>" (no value) apart from nowrap="" (an empty value).
  bool hasValue = false;
};

struct Tag {
  std::wstring name;  // lower case
  std::vector<Attribute> attributes;
  bool end = false;
};

// Reads a whole number at the start of `text` (blanks and a sign allowed);
// nothing when it has no digits. Saturates instead of overflowing.
bool ReadNumber(const std::wstring& text, long* value, bool* percent) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  // The sign is consumed here; only '-' makes the number negative.
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  const size_t digits = at;
  long number = 0;
  while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
    // Digits after the number reaches INT_MAX are read but not added, so a long digit run cannot
    // overflow `long`; callers clamp the result.
    if (number < INT_MAX) number = number * 10 + (text[at] - L'0');
    ++at;
  }
  // Text with no digits, such as "px" or "", gives false and the attribute is dropped.
  if (at == digits) return false;
  *value = negative ? -number : number;
  *percent = at < text.size() && text[at] == L'%';
  return true;
}

// A number cut to [low, high]; a value that is no number is dropped.
bool ClampNumber(Attribute& a, long low, long high, bool percentAllowed) {
  long value = 0;
  bool percent = false;
  if (!ReadNumber(a.value, &value, &percent)) return false;
  if (percent && percentAllowed) {
    // A percentage ignores `low` and `high`: "150%" becomes "100%".
    a.value = std::to_wstring(std::clamp(value, 0L, 100L)) + L"%";
    return true;
  }
  const long cut = std::clamp(value, low, high);
  // A sign the page gave is kept: <font size=+1> is relative.
  a.value = (a.value.find(L'+') != std::wstring::npos && cut >= 0 ? L"+" : L"") + std::to_wstring(cut);
  return true;
}

// The style properties kept: none of them sizes anything.
std::wstring FilterStyle(const std::wstring& style) {
  static const std::wstring_view kKept[] = {L"color", L"background-color", L"font-weight", L"font-style",
                                            L"text-decoration", L"text-align"};
  std::wstring out;
  size_t start = 0;
  while (start < style.size()) {
    // "color:red; width:900px" splits into two items; only "color:red;" is kept.
    size_t end = style.find(L';', start);
    if (end == std::wstring::npos) end = style.size();
    const std::wstring item = style.substr(start, end - start);
    start = end + 1;
    const size_t colon = item.find(L':');
    if (colon == std::wstring::npos) continue;
    std::wstring name = Lower(item.substr(0, colon));
    // Blanks are removed so that " Color " matches "color".
    name.erase(std::remove_if(name.begin(), name.end(), IsBlank), name.end());
    if (std::find(std::begin(kKept), std::end(kKept), name) == std::end(kKept)) continue;
    std::wstring value = item.substr(colon + 1);
    // A value that could reach outside the property (or load anything) is dropped.
    if (value.find(L'(') != std::wstring::npos || value.find(L'\\') != std::wstring::npos) continue;
    // The value is kept as written, blanks included, and each kept item ends in ';'.
    out += name + L":" + value + L";";
  }
  return out;
}

class Bounder {
 public:
  // The cut counts wchar_t units; a tag broken by the cut is later dropped by Markup.
  Bounder(const std::wstring& html, const PromoHtmlLimits& limits) : limits_(limits) {
    if (html.size() > limits_.maxChars) {
      input_ = html.substr(0, limits_.maxChars);
      result_.exceeded = true;
    } else {
      input_ = html;
    }
  }

  BoundedPromoHtml Run() {
    size_t at = 0;
    while (at < input_.size()) {
      if (input_[at] != L'<') {
        // `find` returns npos when no '<' follows, and `min` turns that into the end of the input.
        const size_t next = std::min(input_.find(L'<', at), input_.size());
        Text(std::wstring_view(input_).substr(at, next - at));
        at = next;
        continue;
      }
      // Markup always returns a position past `at`, so the loop moves forward.
      at = Markup(at);
    }
    while (!open_.empty()) Close();
    result_.html = std::move(out_);
    return std::move(result_);
  }

 private:
  struct Table {
    size_t rows = 0;
    size_t columns = 0;  // of the current row
    bool rowDropped = false;
  };

  void Text(std::wstring_view text) {
    const std::wstring kept = WithoutBidiControls(text);
    for (wchar_t c : kept) {
      // Any non-blank character kept counts, including a character of an entity such as "&nbsp;".
      if (!IsBlank(c)) result_.hasText = true;
    }
    out_.append(kept);
  }

  // Reads the markup at `at` (a '<'); returns where reading goes on.
  size_t Markup(size_t at) {
    const std::wstring_view rest = std::wstring_view(input_).substr(at);
    // A comment with no "-->" swallows the rest of the page.
    if (rest.substr(0, 4) == L"<!--") {
      const size_t end = input_.find(L"-->", at + 4);
      return end == std::wstring::npos ? input_.size() : end + 3;
    }
    const wchar_t next = rest.size() > 1 ? rest[1] : L'\0';
    // "</" followed by a letter is an end tag; "</>" or "</3" is skipped up to the next '>'.
    const bool endTag = next == L'/' && rest.size() > 2 && IsAsciiLetter(rest[2]);
    if (next == L'!' || next == L'?' || (next == L'/' && !endTag)) {
      const size_t end = input_.find(L'>', at);
      return end == std::wstring::npos ? input_.size() : end + 1;
    }
    // A '<' before a non-letter is text: "a < b" is written as "a &lt; b".
    if (!endTag && !IsAsciiLetter(next)) {
      out_ += L"&lt;";
      return at + 1;
    }
    Tag tag;
    tag.end = endTag;
    size_t p = at + (endTag ? 2 : 1);
    const size_t nameStart = p;
    while (p < input_.size() && IsNameChar(input_[p])) ++p;
    tag.name = Lower(std::wstring_view(input_).substr(nameStart, p - nameStart));
    // Attributes, up to the '>' that is outside quotes.
    for (;;) {
      while (p < input_.size() && (IsBlank(input_[p]) || input_[p] == L'/')) ++p;
      if (p >= input_.size()) return input_.size();  // a tag cut off by the end of the page is dropped
      if (input_[p] == L'>') {
        ++p;
        break;
      }
      Attribute a;
      const size_t attrStart = p;
      while (p < input_.size() && !IsBlank(input_[p]) && input_[p] != L'>' && input_[p] != L'=' &&
             input_[p] != L'/') {
        ++p;
      }
      if (p == attrStart) ++p;  // a lone '=' or the like
      a.name = Lower(std::wstring_view(input_).substr(attrStart, p - attrStart));
      size_t q = p;
      while (q < input_.size() && IsBlank(input_[q])) ++q;
      if (q < input_.size() && input_[q] == L'=') {
        ++q;
        while (q < input_.size() && IsBlank(input_[q])) ++q;
        a.hasValue = true;
        // A quoted value may hold blanks and '>'.
        if (q < input_.size() && (input_[q] == L'"' || input_[q] == L'\'')) {
          const wchar_t quote = input_[q];
          const size_t close = input_.find(quote, q + 1);
          // An unclosed quote drops everything from the tag to the end of the page.
          if (close == std::wstring::npos) return input_.size();
          a.value = input_.substr(q + 1, close - q - 1);
          p = close + 1;
        } else {
          const size_t valueStart = q;
          while (q < input_.size() && !IsBlank(input_[q]) && input_[q] != L'>') ++q;
          a.value = input_.substr(valueStart, q - valueStart);
          p = q;
        }
      }
      // Repeated attributes are all kept, and Bound checks each one separately.
      if (!a.name.empty() && IsNameChar(a.name[0])) tag.attributes.push_back(std::move(a));
    }
    if (tag.end) {
      // An end tag's attributes are read only to find its '>', and are then ignored.
      EndTag(tag.name);
    } else {
      StartTag(std::move(tag));
    }
    return p;
  }

  // A linear search over at most `maxDepth` names.
  bool IsOpen(const std::wstring& name) const {
    return std::find(open_.begin(), open_.end(), name) != open_.end();
  }

  // Closes the innermost open element.
  void Close() {
    // The name is copied before the pop, because `back()` becomes invalid afterwards.
    const std::wstring name = open_.back();
    open_.pop_back();
    // An open "table" and its Table entry are pushed together in StartTag and popped together
    // here.
    if (name == L"table" && !tables_.empty()) tables_.pop_back();
    out_ += L"</" + name + L">";
  }

  // Closes open elements down to and including the innermost `name`, but
  // not past any of `stops`.
  void CloseImplied(std::initializer_list<std::wstring_view> names, std::initializer_list<std::wstring_view> stops) {
    // Walks outward from the innermost element. With open [ul, li, ul] and a new li, the inner ul
    // is a stop, so nothing closes and the nested list keeps its place.
    for (size_t i = open_.size(); i-- > 0;) {
      if (std::find(stops.begin(), stops.end(), open_[i]) != stops.end()) return;
      if (std::find(names.begin(), names.end(), open_[i]) != names.end()) {
        while (open_.size() > i) Close();
        return;
      }
    }
  }

  void EndTag(const std::wstring& name) {
    if (!IsOpen(name)) return;  // a stray end tag
    while (open_.back() != name) Close();
    Close();
  }

  void StartTag(Tag tag) {
    const std::wstring& name = tag.name;
    // Implied ends are written before Admit, so they take effect even when the new tag is then
    // dropped.
    if (name == L"li") CloseImplied({L"li"}, {L"ul", L"ol", L"table"});
    if (name == L"dt" || name == L"dd") CloseImplied({L"dt", L"dd"}, {L"dl", L"table"});
    if (name == L"option") CloseImplied({L"option"}, {L"select"});
    if (name == L"p" || name == L"table" || name == L"ul" || name == L"ol" || name == L"div" || name == L"h1" ||
        name == L"h2" || name == L"h3" || name == L"h4" || name == L"h5" || name == L"h6" || name == L"pre" ||
        name == L"blockquote" || name == L"dl" || name == L"hr") {
      CloseImplied({L"p"}, {L"td", L"th", L"li", L"div", L"blockquote", L"table"});
    }
    if (name == L"td" || name == L"th") CloseImplied({L"td", L"th"}, {L"tr", L"table"});
    if (name == L"tr") CloseImplied({L"tr"}, {L"table"});
    if (name == L"thead" || name == L"tbody" || name == L"tfoot") CloseImplied({L"thead", L"tbody", L"tfoot"}, {L"table"});

    // A dropped tag's content still flows through as text, and its end tag later finds nothing
    // open and is ignored.
    if (!Admit(tag)) {
      result_.exceeded = true;
      return;
    }
    // Counts every start tag written, void ones included, against `maxElements`.
    ++elements_;
    out_ += L"<" + name;
    for (Attribute& a : tag.attributes) {
      if (!Bound(a)) continue;
      out_ += L" " + a.name;
      if (a.hasValue) {
        std::wstring value;
        // Each value is written between double quotes, and '"' and '<' inside it become
        // references, so the value ends only at the closing quote written here.
        for (wchar_t c : a.value) {
          if (c == L'"') {
            value += L"&quot;";
          } else if (c == L'<') {
            value += L"&lt;";
          } else {
            value += c;
          }
        }
        out_ += L"=\"" + value + L"\"";
      }
    }
    out_ += L">";
    if (IsVoid(name)) return;
    open_.push_back(name);
    if (name == L"table") tables_.emplace_back();
  }

  // Whether an element may open here; updates the table counts when it may.
  bool Admit(const Tag& tag) {
    // The depth bound counts only elements that stay open; void ones take no level.
    if (elements_ >= limits_.maxElements) return false;
    if (!IsVoid(tag.name) && open_.size() >= limits_.maxDepth) return false;
    // A tr, td or th outside any open table is dropped.
    const bool inTable = !tables_.empty() && IsOpen(L"table");
    if (tag.name == L"tr") {
      if (!inTable) return false;
      Table& table = tables_.back();
      // The flag is kept so that the cells of a dropped row are dropped too.
      table.rowDropped = table.rows >= limits_.maxTableRows;
      if (table.rowDropped) return false;
      ++table.rows;
      table.columns = 0;
      return true;
    }
    if (tag.name == L"td" || tag.name == L"th") {
      if (!inTable) return false;
      Table& table = tables_.back();
      if (table.rowDropped || cells_ >= limits_.maxCells) return false;
      // A cell that comes before any tr counts as starting the first row.
      if (table.rows == 0) ++table.rows;  // a cell before any row starts one
      long span = 1;
      bool percent = false;
      for (const Attribute& a : tag.attributes) {
        // The last colspan wins, cut to [1, maxSpan]. With 32 columns, two cells of colspan 16
        // fill the row, and a third cell (32 + 1 > 32) is dropped.
        if (a.name == L"colspan" && ReadNumber(a.value, &span, &percent)) span = std::clamp(span, 1L, long{limits_.maxSpan});
      }
      if (table.columns + static_cast<size_t>(span) > limits_.maxTableColumns) return false;
      table.columns += static_cast<size_t>(span);
      ++cells_;
      return true;
    }
    return true;
  }

  // Cuts one attribute to the bounds; false drops it.
  bool Bound(Attribute& a) {
    // A prefix test: every attribute name starting with "on" is dropped.
    if (a.name.rfind(L"on", 0) == 0) return false;  // the view runs no script, and none is passed on
    // rowspan is cut like colspan but does not count toward a row's columns.
    if (a.name == L"colspan" || a.name == L"rowspan") return ClampNumber(a, 1, limits_.maxSpan, false);
    // width="5000" becomes "2048"; width="150%" becomes "100%".
    if (a.name == L"width" || a.name == L"height") return ClampNumber(a, 0, limits_.maxPixels, true);
    if (a.name == L"border" || a.name == L"cellpadding" || a.name == L"cellspacing" || a.name == L"hspace" ||
        a.name == L"vspace" || a.name == L"size") {
      // Negative values are allowed down to -maxSpacing.
      return ClampNumber(a, -limits_.maxSpacing, limits_.maxSpacing, false);
    }
    if (a.name == L"style") {
      a.value = FilterStyle(a.value);
      // A style with nothing kept is dropped whole.
      return !a.value.empty();
    }
    // Every other attribute is passed on with its value as written.
    return true;
  }

  // A copy of the limits, so the caller's struct need not outlive the call.
  const PromoHtmlLimits limits_;
  std::wstring input_;
  std::wstring out_;
  std::vector<std::wstring> open_;
  std::vector<Table> tables_;
  size_t elements_ = 0;
  size_t cells_ = 0;
  BoundedPromoHtml result_;
};

}  // namespace

// Each call builds its own Bounder, so no state is shared between calls.
BoundedPromoHtml BoundPromoHtml(const std::wstring& html, const PromoHtmlLimits& limits) {
  return Bounder(html, limits).Run();
}

}  // namespace online
