/*
 * Turns a message's compressed RTF body into plain text and into an HTML preview. DecompressRtf
 * undoes an LZFu stream, or copies a stored one, into RTF. RtfReader walks that RTF once with a
 * stack of group states, gathering code-page bytes and converting them to UTF-8 only when text of
 * another kind must follow. RtfPreviewFragment chains the two and wraps the result in an escaped
 * pre block. A stream cut off part-way ends decoding with what was read so far.
 */
#include "archive/rtf_text.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "emlconv/text_decoders.h"
#include "enginecore/codepage_text.h"
#include "enginecore/html_escape.h"
#include "platform/text.h"
#include "pstformat/ndb/bytes.h"

namespace tovrin {
namespace {

// The LZFu dictionary starts filled with this text; references may point
// into it from the first byte on.
constexpr char kPrebuf[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// sizeof counts the terminating NUL, which is not part of the dictionary text.
constexpr size_t kPrebufSize = sizeof kPrebuf - 1;
static_assert(kPrebufSize == 207, "the LZFu dictionary's initial text is 207 bytes");
constexpr size_t kDictionarySize = 4096;
// Four little-endian 32-bit fields: compressed size, raw size, type, and a fourth that this code
// does not read.
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kTypeCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kTypeUncompressed = 0x414C454D;  // "MELA"

// Callers read only offsets 0, 4 and 8, after checking that the stream holds the whole 16-byte
// header.
uint32_t ReadLe32(const std::string& data, size_t at) {
  return pstformat::Get32(reinterpret_cast<const uint8_t*>(data.data()) + at);
}

}  // namespace

// Returns false only for a short header, an oversized raw size or an unknown type. A stream cut
// off part-way still returns true with the text decoded so far, which may be shorter than the
// stated raw size.
bool DecompressRtf(const std::string& compressed, std::string& rtf) {
  rtf.clear();
  if (compressed.size() < kHeaderSize) return false;
  const uint32_t rawSize = ReadLe32(compressed, 4);
  const uint32_t type = ReadLe32(compressed, 8);
  if (rawSize > kMaxRtfBytes) return false;
  // The stated compressed size counts from after its own field; a stream
  // that says less than it has is read only as far as it says.
  const size_t end = std::min<size_t>(compressed.size(), static_cast<size_t>(ReadLe32(compressed, 0)) + 4);
  // Stored RTF: the bytes after the header, at most the raw size and not past the stated end; e.g.
  // a stated size of 100 gives end 104 and at most 88 bytes.
  if (type == kTypeUncompressed) {
    rtf = compressed.substr(kHeaderSize, std::min<size_t>(rawSize, end > kHeaderSize ? end - kHeaderSize : 0));
    return true;
  }
  if (type != kTypeCompressed) return false;

  // The dictionary is a 4096-byte ring: the fixed text fills its first 207 bytes, the rest is
  // zero, and writing continues at position 207.
  char dictionary[kDictionarySize];
  std::memcpy(dictionary, kPrebuf, kPrebufSize);
  std::memset(dictionary + kPrebufSize, 0, kDictionarySize - kPrebufSize);
  size_t write = kPrebufSize;
  rtf.reserve(rawSize);
  size_t in = kHeaderSize;
  // Each control byte governs the next eight items, lowest bit first: a clear bit is one literal
  // byte, a set bit a two-byte reference. Both loops stop at the stated end or once the raw size
  // is reached.
  while (in < end && rtf.size() < rawSize) {
    const auto control = static_cast<uint8_t>(compressed[in++]);
    for (int bit = 0; bit < 8 && in < end && rtf.size() < rawSize; ++bit) {
      if ((control & (1u << bit)) == 0) {
        const char c = compressed[in++];
        rtf += c;
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
        continue;
      }
      if (in + 1 >= end) return true;  // a reference cut in half: what came before stands
      // A reference is big-endian: the high 12 bits give a dictionary offset, the low 4 bits the
      // length minus 2; e.g. bytes 0x12 0x34 give offset 0x123 and length 6.
      const unsigned reference =
          static_cast<unsigned>(static_cast<uint8_t>(compressed[in])) << 8 | static_cast<uint8_t>(compressed[in + 1]);
      in += 2;
      const size_t offset = reference >> 4;
      const size_t length = (reference & 0xF) + 2;
      // A reference to the write position itself marks the end.
      if (offset == write) return true;
      // Each copied byte is written back at once, so a reference overlapping the write position
      // repeats itself: an offset one behind write with length 4 yields the last byte four times.
      for (size_t i = 0; i < length && rtf.size() < rawSize; ++i) {
        const char c = dictionary[(offset + i) % kDictionarySize];
        rtf += c;
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
      }
    }
  }
  return true;
}

namespace {

// Destinations whose content is no text of the message.
bool IsSkippedDestination(std::string_view word) {
  // Words that open a group of non-text content; a match marks the whole current group skipped,
  // nested groups included.
  static constexpr std::string_view kSkipped[] = {
      "fonttbl",  "colortbl", "stylesheet", "info",       "pict",      "object",    "header",   "headerl",
      "headerr",  "headerf",  "footer",     "footerl",    "footerr",   "footerf",   "fldinst",  "themedata",
      "datastore", "listtable", "listoverridetable", "rsidtbl", "generator", "latentstyles", "xmlnsnstbl",
      "colorschememapping", "mmathPr", "filetbl", "revtbl", "bkmkstart", "bkmkend", "footnote", "nonshppict"};
  for (const std::string_view skipped : kSkipped) {
    if (word == skipped) return true;
  }
  return false;
}

// -1 marks a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One forward pass over the RTF with a stack of group states. Each '{' pushes a copy of the
// current state and each '}' pops it, so anything set inside a group ends with it; the bottom
// entry is never popped.
class RtfReader {
 public:
  explicit RtfReader(const std::string& rtf) : rtf_(rtf) { groups_.push_back(Group{}); }

  std::string Run() {
    while (at_ < rtf_.size()) {
      const char c = rtf_[at_];
      if (c == '{') {
        ++at_;
        // A nested group inherits skip, htmlrtf and the uc count but starts outside any wrapped
        // tag.
        Group inner = groups_.back();
        inner.htmltag = false;
        inner.tagText.clear();
        groups_.push_back(inner);
      } else if (c == '}') {
        ++at_;
        CloseGroup();
      } else if (c == '\\') {
        ++at_;
        ControlSequence();
      } else {
        ++at_;
        // Raw line breaks in RTF carry no meaning; only par and similar words break lines.
        if (c != '\r' && c != '\n') Byte(c);
      }
    }
    // Bytes still waiting in the code page are converted before the text is returned.
    Flush();
    return out_;
  }

 private:
  struct Group {
    bool skip = false;     // a destination that holds no text
    bool htmlrtf = false;  // RTF that stands in for HTML and is no text of it
    bool htmltag = false;  // a wrapped HTML tag: its markup is collected, not shown
    int ucSkip = 1;        // characters that stand in for each \u character
    std::string tagText;
  };

  // On closing a wrapped tag, its collected markup is checked: a tag such as <br> or </p> becomes
  // one line break, while <pre> does not, since a letter after "<p" makes it another tag.
  void CloseGroup() {
    if (groups_.size() <= 1) return;  // an unmatched brace: ignored
    const Group closing = groups_.back();
    groups_.pop_back();
    // Line-breaking tags of wrapped HTML become line breaks.
    if (closing.htmltag && !groups_.back().skip) {
      static constexpr std::string_view kBreaking[] = {"<br", "<p", "</p", "<div", "</div", "</tr", "<li", "</h"};
      const std::string lower = emlconv::ToLowerCopy(closing.tagText);
      size_t start = lower.find_first_not_of(" \t");
      if (start != std::string::npos) {
        for (const std::string_view tag : kBreaking) {
          if (lower.compare(start, tag.size(), tag) == 0) {
            // A tag name that ends the markup counts as complete, so "<br" with nothing after it
            // still breaks.
            const char next = start + tag.size() < lower.size() ? lower[start + tag.size()] : '>';
            if (!std::isalpha(static_cast<unsigned char>(next))) {
              Text("\n");
              break;
            }
          }
        }
      }
    }
  }

  // Text shows only outside skipped destinations and outside RTF that stands in for HTML.
  bool Shown() const { return !groups_.back().skip && !groups_.back().htmlrtf; }

  void Byte(char c) {
    Group& g = groups_.back();
    if (g.htmltag) {
      g.tagText += c;
      return;
    }
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (Shown()) bytes_ += c;
  }

  // Pending code-page bytes are flushed first so the UTF-8 text lands after them, in document
  // order.
  void Text(const char* utf8) {
    Flush();
    out_ += utf8;
  }

  void Flush() {
    if (bytes_.empty()) return;
    std::string converted;
    // If conversion fails the bytes are kept as they are.
    if (!CodepageToUtf8Replacing(bytes_, codepage_, converted)) converted = bytes_;
    out_ += converted;
    bytes_.clear();
  }

  void ControlSequence() {
    if (at_ >= rtf_.size()) return;
    const char c = rtf_[at_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++at_;
      ControlSymbol(c);
      return;
    }
    const size_t start = at_;
    while (at_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[at_]))) ++at_;
    const std::string_view word(rtf_.data() + start, at_ - start);
    bool hasParam = false;
    long param = 0;
    bool negative = false;
    if (at_ < rtf_.size() && rtf_[at_] == '-') {
      negative = true;
      ++at_;
    }
    while (at_ < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[at_]))) {
      hasParam = true;
      // Digits past the cap are consumed but no longer added, which keeps param from overflowing.
      if (param < 10000000) param = param * 10 + (rtf_[at_] - '0');
      ++at_;
    }
    if (negative) param = -param;
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;  // the delimiter belongs to the word
    ControlWord(word, hasParam, param);
  }

  void ControlSymbol(char c) {
    Group& g = groups_.back();
    switch (c) {
      case '\'': {
        // \'hh gives one byte in the code page. Bad hex digits consume two characters and emit
        // nothing, and a cut-off escape ends the reading.
        if (at_ + 1 < rtf_.size()) {
          const int high = HexValue(rtf_[at_]);
          const int low = HexValue(rtf_[at_ + 1]);
          at_ += 2;
          if (high >= 0 && low >= 0) Byte(static_cast<char>(high * 16 + low));
        } else {
          at_ = rtf_.size();
        }
        break;
      }
      // This marks the rest of the group skipped; htmltag undoes it for wrapped tags.
      case '*':
        g.skip = true;  // an optional destination: none of ours
        break;
      case '\\':
      case '{':
      case '}':
        Byte(c);
        break;
      case '~':
        if (Shown() && !g.htmltag) Text("\xC2\xA0");
        break;
      case '_':
        if (Shown() && !g.htmltag) Text("-");
        break;
      case '\r':
      case '\n':
        if (Shown() && !g.htmltag) Text("\n");
        break;
      default:
        break;  // \- and the like: nothing to show
    }
  }

  void ControlWord(std::string_view word, bool hasParam, long param) {
    Group& g = groups_.back();
    if (word == "htmltag") {
      // A wrapped tag: an optional destination whose markup is read for
      // the breaks it makes.
      g.htmltag = true;
      // The \* that opens such a group has already set skip, hence the reset.
      g.skip = false;
      return;
    }
    if (IsSkippedDestination(word)) {
      g.skip = true;
      return;
    }
    if (word == "htmlrtf") {
      // htmlrtf or htmlrtf1 turns it on, htmlrtf0 turns it off.
      g.htmlrtf = !hasParam || param != 0;
      return;
    }
    if (word == "ansicpg" && hasParam && param > 0) {
      // Bytes gathered so far belong to the old code page, so they are converted before it
      // changes.
      Flush();
      codepage_ = static_cast<uint32_t>(param);
      return;
    }
    if (word == "uc" && hasParam && param >= 0) {
      g.ucSkip = static_cast<int>(param);
      return;
    }
    if (word == "u" && hasParam) {
      // A negative parameter is a signed 16-bit unit: -10179 becomes 55357 (0xD83D). The fallback
      // count is set even when nothing is shown.
      long code = param < 0 ? param + 65536 : param;
      if (Shown() && !g.htmltag) UnicodeUnit(static_cast<uint32_t>(code));
      pendingSkip_ = g.ucSkip;
      return;
    }
    if (word == "bin" && hasParam && param > 0) {
      // \binN is followed by N raw bytes, which are jumped over, never past the end.
      at_ = std::min(rtf_.size(), at_ + static_cast<size_t>(param));
      return;
    }
    // From here on the words only produce visible text, so hidden groups and wrapped tags stop
    // here.
    if (g.htmltag || !Shown()) return;
    if (word == "par" || word == "line" || word == "row") {
      Text("\n");
    } else if (word == "tab" || word == "cell") {
      Text("\t");
    } else if (word == "emdash") {
      Text("\xE2\x80\x94");
    } else if (word == "endash") {
      Text("\xE2\x80\x93");
    } else if (word == "bullet") {
      Text("\xE2\x80\xA2");
    } else if (word == "lquote") {
      Text("\xE2\x80\x98");
    } else if (word == "rquote") {
      Text("\xE2\x80\x99");
    } else if (word == "ldblquote") {
      Text("\xE2\x80\x9C");
    } else if (word == "rdblquote") {
      Text("\xE2\x80\x9D");
    }
  }

  // A high surrogate waits for the low one that follows: 0xD83D then 0xDE00 gives 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600. A low surrogate without a high one, or a high one followed by
  // anything else, is dropped.
  void UnicodeUnit(uint32_t unit) {
    Flush();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate_ != 0) {
        platform::AppendUtf8(out_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      }
      highSurrogate_ = 0;
      return;
    }
    highSurrogate_ = 0;
    platform::AppendUtf8(out_, unit);
  }

  const std::string& rtf_;
  size_t at_ = 0;
  std::vector<Group> groups_;
  std::string out_;
  std::string bytes_;  // in the document's code page, not yet converted
  // Used until an ansicpg word names another code page.
  uint32_t codepage_ = kCodepageWindows1252;
  int pendingSkip_ = 0;
  uint32_t highSurrogate_ = 0;
};

}  // namespace

std::string RtfToText(const std::string& rtf) { return RtfReader(rtf).Run(); }

// Empty or undecodable input, and text that is only whitespace, give an empty string. Otherwise
// trailing whitespace is trimmed and the text goes HTML-escaped inside a pre block that keeps its
// line breaks.
std::string RtfPreviewFragment(const std::string& compressed) {
  if (compressed.empty()) return std::string();
  std::string rtf;
  if (!DecompressRtf(compressed, rtf)) return std::string();
  std::string text = RtfToText(rtf);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.find_first_not_of(" \t\n") == std::string::npos) return std::string();
  return "<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">" + EscapeHtml(text) + "</pre>";
}

}  // namespace tovrin
