#include "emlconv/mail_kit.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

#include "emlconv/address_parse.h"
#include "emlconv/eml_repair.h"
#include "emlconv/mail_chars.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

void InitGMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x21 && c <= 0x7E && c != ':'; });
}

// Content-ID is left out: many senders write ids without '@' there, and the
// page's "cid:" references need them.
bool IsMessageIdField(std::string_view lower) {
  return lower == "message-id" || lower == "in-reply-to" || lower == "references";
}

// The ids of a Message-ID, In-Reply-To or References field in every form
// RFC 5322 reads, its obsolete ones included: a quoted left part or a
// domain literal ("<\"a:b\"@x>", "<a@[10.0.0.1]>"), comments, and in
// In-Reply-To and References the phrases and separators old mailers wrote
// around the ids ("Your message of ... <id>"). Repair mends only what is
// none of these
// (its own test is stricter, and it rewrites every header it keeps), so a
// valid message is read as it stands.
class IdListReader {
 public:
  explicit IdListReader(std::string_view text) : text_(text) {}

  bool Read(bool phrasesToo) {
    size_t ids = 0;
    for (;;) {
      if (!SkipCfws()) return false;
      if (i_ == text_.size()) return phrasesToo || ids == 1;
      if (text_[i_] == '<') {
        if (!MessageId()) return false;
        ++ids;
      } else if (!phrasesToo || !(Atom() || QuotedString() || Punctuation())) {
        return false;
      }
    }
  }

 private:
  // Blanks and comments (nested, with quoted pairs); false for a comment
  // that never closes.
  bool SkipCfws() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '(') {
        int depth = 0;
        for (; i_ < text_.size(); ++i_) {
          if (text_[i_] == '\\') {
            ++i_;
          } else if (text_[i_] == '(') {
            ++depth;
          } else if (text_[i_] == ')' && --depth == 0) {
            break;
          }
        }
        if (i_ >= text_.size()) return false;
        ++i_;
      } else {
        break;
      }
    }
    return true;
  }

  bool Atom() {
    const size_t start = i_;
    while (i_ < text_.size() && IsAtext(text_[i_])) ++i_;
    return i_ > start;
  }

  bool DotAtom() {
    if (!Atom()) return false;
    while (i_ + 1 < text_.size() && text_[i_] == '.' && IsAtext(text_[i_ + 1])) {
      ++i_;
      Atom();
    }
    return true;
  }

  // Around the ids of In-Reply-To and References: the full stop of an
  // obsolete phrase, and the separators mailers put there ("<id>; from ann
  // on Thu, Aug 22, 2002 at 08:42", "<a@x>, <b@y>"), which every reader
  // skips.
  bool Punctuation() {
    if (i_ >= text_.size() || std::string_view(".,;:@").find(text_[i_]) == std::string_view::npos) return false;
    ++i_;
    return true;
  }

  bool QuotedString() {
    if (i_ >= text_.size() || text_[i_] != '"') return false;
    for (++i_; i_ < text_.size(); ++i_) {
      if (text_[i_] == '\\') {
        ++i_;
      } else if (text_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  bool DomainLiteral() {
    if (i_ >= text_.size() || text_[i_] != '[') return false;
    for (++i_; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c == '[' || c == '\\' || c == '<' || c == '>' || c == ' ' || c == '\t') return false;
    }
    return false;
  }

  // "<" id-left "@" id-right ">".
  bool MessageId() {
    ++i_;
    if (!(DotAtom() || QuotedString())) return false;
    if (i_ >= text_.size() || text_[i_] != '@') return false;
    ++i_;
    if (!(DotAtom() || DomainLiteral())) return false;
    if (i_ >= text_.size() || text_[i_] != '>') return false;
    ++i_;
    return true;
  }

  std::string_view text_;
  size_t i_ = 0;
};

bool IsReadableIdField(std::string_view lower, std::string_view value) {
  return IdListReader(value).Read(lower != "message-id");
}

struct Insertion {
  size_t at;
  char byte;
};

// The structural checks GMime does not make, over one entity (the message,
// a part, or a message inside a message/rfc822 part) between `begin` and
// `end` of the text. Each level looks only at line starts, so the whole
// walk stays linear for every depth it allows.
class StructureCheck {
 public:
  StructureCheck(std::string_view text, size_t lineLimit) : text_(text), lineLimit_(lineLimit) {}

  // What GMime must be shown to read the text as it is meant (not in text
  // order): a blank before a parameter line that lost its indentation, a
  // line break before a line that ends a header (GMime would skip the line
  // and read on for fields), an "X" before each Content-Type not chosen.
  const std::vector<Insertion>& Insertions() const { return insertions_; }

  void Entity(size_t begin, size_t end, size_t depth) {
    if (depth > kMaxMimeDepth) throw MailKitError(kNestingTooDeep);
    std::string encoding;
    std::vector<TypeField> types;
    const size_t bodyStart = HeaderBlock(begin, end, depth == 0, types, encoding);
    const std::string contentType = ChooseContentType(types, bodyStart, end);
    const ContentValue parsed = ParseContentValue(contentType);
    const std::string main = ToLowerCopy(parsed.main);
    if (StartsWithNoCase(main, "multipart/")) {
      const std::string boundary = BoundaryOf(parsed);
      if (!IsCleanParamValue(boundary)) throw MailKitError(kBadBoundary);
      if (!boundary.empty()) Children(bodyStart, end, boundary, depth);
    } else if (main == "message/rfc822") {
      const std::string cte = ToLowerCopy(TrimCopy(encoding));
      if (cte.empty() || cte == "7bit" || cte == "8bit" || cte == "binary") Entity(bodyStart, end, depth + 1);
    }
  }

 private:
  // A content type's boundary parameter (continuations joined); empty when
  // it has none.
  static std::string BoundaryOf(const ContentValue& parsed) {
    for (const ContentParam& p : CombineParamContinuations(parsed.params)) {
      if (ToLowerCopy(p.name) == "boundary") return p.value;
    }
    return {};
  }

  // The line from `pos` (within `end`) without CR LF; `next` is where the
  // following line starts.
  std::string_view LineAt(size_t pos, size_t end, size_t& next) const {
    const size_t lf = text_.find('\n', pos);
    const size_t lineEnd = (lf == std::string_view::npos || lf >= end) ? end : lf;
    next = lineEnd == end ? end : lf + 1;
    std::string_view line = text_.substr(pos, lineEnd - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  struct TypeField {
    size_t at;  // where its line starts
    std::string value;
  };

  void FinishField(const std::string& lowerName, const std::string& value, size_t fieldStart, bool outer,
                   std::vector<TypeField>& types, std::string& encoding) {
    if (outer && IsMessageIdField(lowerName) && !IsReadableIdField(lowerName, value)) throw MailKitError(kBadMessageId);
    if (lowerName == "content-type") types.push_back({fieldStart, value});
    if (lowerName == "content-transfer-encoding" && encoding.empty()) encoding = value;
  }

  // The one of several Content-Type fields that is read: the first
  // multipart type whose delimiter lines the body holds, else the first
  // (as Python reads it). GMime would take the last, so every other field
  // is renamed for it ("XContent-Type").
  std::string ChooseContentType(const std::vector<TypeField>& types, size_t bodyStart, size_t end) {
    if (types.empty()) return {};
    size_t chosen = 0;
    if (types.size() > 1) {
      for (size_t k = 0; k < types.size(); ++k) {
        const ContentValue parsed = ParseContentValue(types[k].value);
        if (!StartsWithNoCase(parsed.main, "multipart/")) continue;
        const std::string boundary = BoundaryOf(parsed);
        if (!boundary.empty() && HoldsDelimiter(bodyStart, end, boundary)) {
          chosen = k;
          break;
        }
      }
      for (size_t k = 0; k < types.size(); ++k) {
        if (k != chosen) insertions_.push_back({types[k].at, 'X'});
      }
    }
    return types[chosen].value;
  }

  // A line "--" + boundary between `begin` and `end`. The searches of all
  // levels together read at most twice the text: nested bodies overlap,
  // and a hostile message must not make the walk quadratic.
  bool HoldsDelimiter(size_t begin, size_t end, const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    const size_t length = std::min(end - begin, searchBudget_);
    searchBudget_ -= length;
    const std::string_view window = text_.substr(begin, length);
    for (size_t at = window.find(delimiter); at != std::string_view::npos; at = window.find(delimiter, at + 1)) {
      if (at == 0 || window[at - 1] == '\n') return true;
    }
    return false;
  }

  // Checks the header block from `begin`; returns where the body starts.
  // Only the message's own header block (`outer`) is held to the
  // continuation and message-id forms: repair mends those. Any header ends
  // at a line that is no field, and the body starts there, as Python reads
  // it: the text of that line and of the fields after it is shown, not
  // lost; a bounce quoting a damaged message ("Message removed" where its
  // header was) is shown as it stands.
  size_t HeaderBlock(size_t begin, size_t end, bool outer, std::vector<TypeField>& types, std::string& encoding) {
    std::string lowerName;
    std::string value;
    bool inField = false;
    size_t fieldStart = begin;
    size_t pos = begin;
    while (pos < end) {
      size_t next = end;
      const std::string_view line = LineAt(pos, end, next);
      if (line.empty()) {
        if (inField) FinishField(lowerName, value, fieldStart, outer, types, encoding);
        return next;
      }
      if (line.size() > lineLimit_) throw MailKitError(kLineOverflow);
      if (line.find('\0') != std::string_view::npos) throw MailKitError(kNulInHeader);
      if (line[0] == ' ' || line[0] == '\t') {
        if (!inField) {
          if (!outer) return BodyFrom(pos);
          throw MailKitError(kBadHeaderLine);
        }
        if (IsTracked(lowerName)) {
          value += ' ';
          value += TrimCopy(line);
        }
      } else if (inField && ContinuesParameters(lowerName, value, line)) {
        insertions_.push_back({pos, ' '});
        value += ' ';
        value += TrimCopy(line);
      } else {
        if (inField) FinishField(lowerName, value, fieldStart, outer, types, encoding);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return BodyFrom(pos);
        // Blanks before the colon are RFC 822's obsolete form of a field
        // ("Subject : x"), which GMime reads as one.
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!IsFieldName(name)) return BodyFrom(pos);
        lowerName = ToLowerCopy(name);
        value = IsTracked(lowerName) ? TrimCopy(line.substr(colon + 1)) : std::string();
        inField = true;
        fieldStart = pos;
      }
      pos = next;
    }
    if (inField) FinishField(lowerName, value, fieldStart, outer, types, encoding);
    return end;
  }

  size_t BodyFrom(size_t pos) {
    insertions_.push_back({pos, '\n'});
    return pos;
  }

  // "name=..." after a content field whose value so far ends with ';': a
  // folded parameter line whose indentation a mailer left out.
  static bool ContinuesParameters(const std::string& lowerName, const std::string& value, std::string_view line) {
    if (lowerName != "content-type" && lowerName != "content-disposition") return false;
    if (value.empty() || value.back() != ';') return false;
    size_t i = 0;
    while (i < line.size() && IsParameterNameChar(line[i])) ++i;
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == '=';
  }

  static bool IsTracked(const std::string& lowerName) {
    return IsMessageIdField(lowerName) || lowerName == "content-type" || lowerName == "content-transfer-encoding";
  }

  // "--" + boundary, then "--" or not, then only white space.
  bool Delimiter(std::string_view line, const std::string& boundary, bool& closing) const {
    if (line.size() < boundary.size() + 2 || line.compare(0, 2, "--") != 0 ||
        line.compare(2, boundary.size(), boundary) != 0) {
      return false;
    }
    std::string_view rest = line.substr(boundary.size() + 2);
    closing = rest.substr(0, 2) == "--";
    if (closing) rest.remove_prefix(2);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t'; });
  }

  void Children(size_t begin, size_t end, const std::string& boundary, size_t depth) {
    size_t partStart = std::string_view::npos;  // none before the first delimiter
    size_t pos = begin;
    while (pos < end) {
      size_t next = end;
      const size_t lineStart = pos;
      if (text_.compare(pos, 2, "--") == 0) {
        const std::string_view line = LineAt(pos, end, next);
        bool closing = false;
        if (Delimiter(line, boundary, closing)) {
          if (partStart != std::string_view::npos) Entity(partStart, lineStart, depth + 1);
          if (closing) return;
          partStart = next;
        }
      } else {
        const size_t lf = text_.find('\n', pos);
        next = (lf == std::string_view::npos || lf >= end) ? end : lf + 1;
      }
      pos = next;
    }
    if (partStart != std::string_view::npos && partStart < end) Entity(partStart, end, depth + 1);
  }

  std::string_view text_;
  size_t lineLimit_;
  std::vector<Insertion> insertions_;
  size_t searchBudget_ = 2 * text_.size();
};

// Where the headers start: after an mbox "From " envelope line, if the text
// begins with one.
size_t HeadersStart(std::string_view text) {
  if (text.compare(0, 5, "From ") != 0) return 0;
  const size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

// The text with each insertion made (positions in text order).
std::string Insert(std::string_view text, const std::vector<Insertion>& insertions) {
  std::string out;
  out.reserve(text.size() + insertions.size());
  size_t copied = 0;
  for (const Insertion& insertion : insertions) {
    out.append(text, copied, insertion.at - copied);
    out += insertion.byte;
    copied = insertion.at;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

std::string Lower(const char* text) { return text == nullptr ? std::string() : ToLowerCopy(text); }
std::string Str(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The address list of a raw header value, read by our own parser rather
// than GMime's: GMime drops deliverable but unusual addresses
// ("s..palmer@x", "x.@y"), gives nothing for a named group and cuts a
// display name after an encoded word ending in '=' padding. Every member
// is kept (a group's members too, an empty group by its name), names
// decoded by our RFC 2047 decoder from the header's own bytes.
void ReadAddressHeader(std::string_view text, MailAddressList& out) {
  const std::vector<AddressListItem> items = SplitAddressItems(text);
  for (const AddressListEntry& entry : ParseAddressList(items)) {
    out.entries.push_back({entry.mailbox.displayName, entry.mailbox.address, entry.emptyGroup});
  }
  for (const AddressListItem& item : items) {
    if (item.kind == AddressListItem::kGroupStart) ++out.groupCount;
  }
}

// The Date header through our own reader (RFC 2822 and the old zone forms:
// "-600", "cst" in any case), with the offset it was written in; false when
// it does not read.
bool ReadDateHeader(std::string_view raw, MailDate& date) {
  uint64_t filetime = 0;
  int zone = 0;
  if (!ParseMailDate(raw, filetime, zone)) return false;
  constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
  date.isDateTime = true;
  date.unixSeconds = (static_cast<int64_t>(filetime) - static_cast<int64_t>(kUnixEpoch)) / 10000000;
  date.offsetMinutes = zone;
  return true;
}

std::string StreamBytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (bytes == nullptr || bytes->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The raw (still transfer-encoded) bytes of a part where they lie in the
// message text: the parser's content streams are windows onto the text.
// False when the stream is no such window (GMime copied the bytes).
bool RawContent(GMimeDataWrapper* wrapper, std::string_view text, std::string_view& raw) {
  GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
  if (stream == nullptr || !GMIME_IS_STREAM_MEM(stream)) return false;
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || reinterpret_cast<const char*>(array->data) != text.data()) return false;
  const gint64 start = stream->bound_start;
  const gint64 end = stream->bound_end < 0 ? static_cast<gint64>(array->len) : stream->bound_end;
  if (start < 0 || end < start || end > static_cast<gint64>(text.size())) return false;
  // GMime ends the last part between the CR and the LF before a closing
  // delimiter that has no line end after it; that CR is the delimiter's.
  const size_t first = static_cast<size_t>(start);
  size_t stop = static_cast<size_t>(end);
  if (stop > first && text[stop - 1] == '\r' && text.compare(stop, 3, "\n--") == 0) --stop;
  raw = text.substr(first, stop - first);
  return true;
}

// A part's content, left transfer encoded where it lies in the message text
// (base64, quoted-printable or none); other encodings and copied streams
// are undone at once through GMime's own filters.
PartContent ReadContent(GMimeDataWrapper* wrapper, std::string_view text) {
  std::string_view raw;
  if (RawContent(wrapper, text, raw)) {
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
      case GMIME_CONTENT_ENCODING_BASE64: return PartContent(raw, TransferCoding::kBase64);
      case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return PartContent(raw, TransferCoding::kQuotedPrintable);
      // Ours, not GMime's: GMime stops at a line that lost its trailing
      // blanks on the way, and writes the file short.
      case GMIME_CONTENT_ENCODING_UUENCODE: return PartContent(raw, TransferCoding::kUuencode);
      case GMIME_CONTENT_ENCODING_DEFAULT:
      case GMIME_CONTENT_ENCODING_7BIT:
      case GMIME_CONTENT_ENCODING_8BIT:
      case GMIME_CONTENT_ENCODING_BINARY: return PartContent(raw, TransferCoding::kIdentity);
      default: break;
    }
  }
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
  return PartContent(StreamBytes(stream.get()));
}

// The message text as GMime's memory stream without a copy: the byte array
// points into the caller's text and is never freed or grown by GMime (the
// stream does not own it), so it must outlive every stream made from it.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(std::string_view text) : array_(g_byte_array_new()) {
    array_->data = reinterpret_cast<guint8*>(const_cast<char*>(text.data()));
    array_->len = static_cast<guint>(text.size());
  }
  ~BorrowedBytes() {
    array_->data = nullptr;
    array_->len = 0;
    g_byte_array_free(array_, TRUE);
  }
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  GMimeStream* NewStream() const {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    return stream;
  }

 private:
  GByteArray* array_;
};

// The unfolded, trimmed value of the first header of that name.
std::string RawHeader(GMimeObject* object, const char* name, bool& present) {
  present = false;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  GMimeHeader* header = headers == nullptr ? nullptr : g_mime_header_list_get_header(headers, name);
  if (header == nullptr) return {};
  present = true;
  std::string value = Str(g_mime_header_get_raw_value(header));
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
              value.end());
  return TrimCopy(value);
}


// A parameter written in RFC 2231 sections ("name*0*=", "name*1=", ...),
// joined by our own reader in the sections' numbered order: GMime takes the
// charset from the first section written rather than from section 0. False
// when the header holds no sections of that parameter.
bool SectionedParameter(GMimeObject* object, const char* header, std::string_view param, std::string& value) {
  bool present = false;
  const std::string raw = RawHeader(object, header, present);
  if (!present || raw.find('*') == std::string::npos) return false;
  const ContentValue parsed = ParseContentValue(raw);
  const bool sectioned = std::any_of(parsed.params.begin(), parsed.params.end(), [&](const ContentParam& p) {
    const size_t star = p.name.find('*');
    return star != std::string::npos && star + 1 < p.name.size() && p.name[star + 1] >= '0' &&
           p.name[star + 1] <= '9' && ToLowerCopy(std::string_view(p.name).substr(0, star)) == param;
  });
  if (!sectioned) return false;
  for (const ContentParam& p : CombineParamContinuations(parsed.params)) {
    if (ToLowerCopy(p.name) == param) {
      value = p.value;
      return true;
    }
  }
  return false;
}

bool IsTypeToken(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), IsMimeTokenChar);
}

// A Content-Type whose value is no "type/subtype" ("text plain", "<html>",
// "text"): RFC 2045 5.2 reads such a part as text/plain, as Python does;
// GMime would make it an attachment and hide its text.
bool HasInvalidContentType(GMimeObject* object) {
  bool present = false;
  const std::string raw = RawHeader(object, "Content-Type", present);
  if (!present) return false;
  const std::string main = ParseContentValue(raw).main;
  const size_t slash = main.find('/');
  return slash == std::string::npos || !IsTypeToken(std::string_view(main).substr(0, slash)) ||
         !IsTypeToken(std::string_view(main).substr(slash + 1));
}

void ReadPart(GMimeObject* object, std::string_view text, MailPart& out, size_t depth) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type != nullptr) {
    out.mediaType = Lower(g_mime_content_type_get_media_type(type));
    out.subtype = Lower(g_mime_content_type_get_media_subtype(type));
    out.charset = Str(g_mime_content_type_get_parameter(type, "charset"));
  }
  if (GMIME_IS_PART(object) && HasInvalidContentType(object)) {
    out.mediaType = "text";
    out.subtype = "plain";
  }
  if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object)) {
    const std::string value = Lower(g_mime_content_disposition_get_disposition(disposition));
    if (value == "inline") out.disposition = MailDisposition::kInline;
    if (value == "attachment") out.disposition = MailDisposition::kAttachment;
  }
  out.contentId = Str(g_mime_object_get_content_id(object));
  if (!SectionedParameter(object, "Content-Disposition", "filename", out.name)) {
    if (GMIME_IS_PART(object)) {
      out.name = Str(g_mime_part_get_filename(GMIME_PART(object)));
    } else {
      out.name = Str(g_mime_object_get_content_disposition_parameter(object, "filename"));
      if (out.name.empty()) out.name = Str(g_mime_object_get_content_type_parameter(object, "name"));
    }
    // The type's name stands in for a missing file name.
    if (g_mime_object_get_content_disposition_parameter(object, "filename") == nullptr) {
      SectionedParameter(object, "Content-Type", "name", out.name);
    }
  }

  if (GMIME_IS_MULTIPART(object)) {
    if (depth >= kMaxMimeDepth) return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    out.children.resize(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
      ReadPart(g_mime_multipart_get_part(multipart, i), text, out.children[static_cast<size_t>(i)], depth + 1);
    }
  } else if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (wrapper == nullptr) return;
    out.content = ReadContent(wrapper, text);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner == nullptr) return;
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
    out.content = PartContent(StreamBytes(stream.get()));
  }
}

}  // namespace

MailDate MailDate::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  MailDate date;
  date.isDateTime = true;
  date.unixSeconds = static_cast<int64_t>(now);
  date.offsetMinutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  return date;
}

std::string MailPart::MediaTypeName() const {
  static constexpr std::string_view kKnown[] = {"text", "image", "audio", "video", "message", "multipart"};
  return std::find(std::begin(kKnown), std::end(kKnown), mediaType) != std::end(kKnown) ? mediaType
                                                                                       : "application";
}

MailMessage::MailMessage() : date_(MailDate::Now()) {}

void MailMessage::Parse(std::string_view text) { Parse(std::make_shared<const std::string>(text)); }

void MailMessage::Parse(std::shared_ptr<const std::string> owned) {
  text_ = std::move(owned);
  const size_t headersStart = HeadersStart(Text());
  {
    StructureCheck check(Text(), lineLimit_);
    check.Entity(headersStart, Text().size(), 0);
    if (!check.Insertions().empty()) {
      std::vector<Insertion> insertions = check.Insertions();
      std::stable_sort(insertions.begin(), insertions.end(),
                       [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
      text_ = std::make_shared<const std::string>(Insert(Text(), insertions));
    }
  }
  const std::string_view text = Text();
  InitGMimeOnce();

  // Every GMime object made from the text goes before `borrowed`.
  const BorrowedBytes borrowed(text);
  GObjectPtr<GMimeStream> stream(borrowed.NewStream());
  // The parts' streams keep offsets into the whole text, envelope line or not.
  if (headersStart > 0) g_mime_stream_set_bounds(stream.get(), static_cast<gint64>(headersStart), -1);
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) throw MailKitError(kUnparsable);

  GMimeObject* object = GMIME_OBJECT(message.get());
  bool present = false;
  ReadAddressHeader(RawHeader(object, "From", present), from_);
  // A local sender without a domain ("<MAILER-DAEMON>", as sendmail signs
  // its bounces) is still an author; only a From without any address is
  // refused.
  const bool hasAuthor = std::any_of(from_.entries.begin(), from_.entries.end(),
                                     [](const MailAddressEntry& e) { return !e.address.empty(); });
  if (!hasAuthor) throw MailKitError(kNoAuthorAddress);
  ReadAddressHeader(RawHeader(object, "To", present), to_);
  ReadAddressHeader(RawHeader(object, "Cc", present), cc_);

  subject_ = RawHeader(object, "Subject", present);
  const std::string rawDate = RawHeader(object, "Date", present);
  // Our reader first: GMime takes the old zone forms wrongly. GMime's
  // only for what ours cannot read.
  if (!present || !ReadDateHeader(rawDate, date_)) {
    if (GDateTime* date = g_mime_message_get_date(message.get())) {
      date_.isDateTime = true;
      date_.unixSeconds = g_date_time_to_unix(date);
      date_.offsetMinutes = static_cast<int32_t>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE);
    } else if (present) {
      date_ = MailDate::NotADateTime();
    }
  }

  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) {
    ReadPart(body, text, root_, 0);
  } else {
    root_.mediaType = "text";
    root_.subtype = "plain";
  }
}

size_t MailMessage::AttachmentCount() const {
  return static_cast<size_t>(std::count_if(root_.children.begin(), root_.children.end(), [](const MailPart& p) {
    return p.disposition == MailDisposition::kAttachment;
  }));
}

void MailMessage::Attachment(size_t number, std::string& content, std::string& name) const {
  size_t seen = 0;
  for (const MailPart& part : root_.children) {
    if (part.disposition != MailDisposition::kAttachment) continue;
    if (++seen == number) {
      content = part.content.Decoded();
      name = part.name;
      return;
    }
  }
  throw MailKitError(kBadAttachmentIndex);
}

}  // namespace emlconv
