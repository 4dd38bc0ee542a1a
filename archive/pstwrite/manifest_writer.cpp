/*
 * Builds manifest JSON by appending to text_. Every member or element first calls Comma, which
 * looks at the innermost open container's flag in firsts_ to decide on a ','. Open and Close push
 * and pop that flag. valueDue_ lets the object that follows a member named by
 * BeginMessageAttachment open without a comma. Here and Rewind save and restore the text length,
 * firsts_ and valueDue_. Take, TakeInto and MoveTextTo hand the text out and add its length to
 * taken_, which is how a Mark made before a hand-out is told apart.
 */
#include "archive/pstwrite/manifest_writer.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "pstformat/manifest_names.h"
#include "emlconv/text_decoders.h"

namespace tovrin {

namespace mn = manifest;

namespace {

// Appends the JSON string body of `bytes` to `out`: runs of bytes that need
// no escape go in one append, since most text has few or none.
void AppendJsonEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // where the run of unescaped bytes began
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Only bytes below 0x20, '"' and '\' are escaped, so bytes of 0x80 and above, and with them
    // UTF-8 sequences, stay in the run.
    if (b >= 0x20 && b != 0x22 && b != 0x5C) continue;
    // The plain run before this byte goes out first, so the output keeps the input's order.
    out.append(bytes.data() + plain, i - plain);
    plain = i + 1;
    switch (b) {
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  // The run after the last escaped byte, or the whole input when nothing needed escaping.
  out.append(bytes.data() + plain, bytes.size() - plain);
}

// A number in decimal digits.
void AppendNumber(std::string& out, uint32_t value) {
  // Ten digits hold 4294967295, the largest uint32_t, so to_chars always fits.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

std::string JsonEscape(const std::string& bytes) {
  std::string out;
  // The extra eighth leaves room for a few escapes. More escapes just grow the string.
  out.reserve(bytes.size() + bytes.size() / 8);
  AppendJsonEscaped(out, bytes);
  return out;
}

void ManifestWriter::Comma() {
  // Set only by BeginMessageAttachment: the object opened next is that member's value. It takes no
  // comma and leaves the enclosing container's flag alone.
  if (valueDue_) {  // the value of the member just named
    valueDue_ = false;
    return;
  }
  // Outside every container (at the top level) no comma is written.
  if (firsts_.empty()) return;
  // A container's first element or member writes no comma. Each later one writes one.
  if (!firsts_.back()) text_ += ',';
  firsts_.back() = false;
}

void ManifestWriter::Key(const char* name) {
  Comma();
  text_ += '"';
  text_ += name;
  text_ += "\":";
}

// The element comes from a writer of its own and starts with no comma, so only the separator is
// added here.
void ManifestWriter::AppendElement(std::string_view element) {
  Comma();
  text_ += element;
}

// Open writes no separator: each caller calls Key or Comma first.
void ManifestWriter::Open(char bracket) {
  text_ += bracket;
  firsts_.push_back(true);
}

void ManifestWriter::Close(char bracket) {
  text_ += bracket;
  // An extra Close still writes its bracket but leaves the empty stack as it is.
  if (!firsts_.empty()) firsts_.pop_back();
}

void ManifestWriter::String(const std::string& value) {
  text_ += '"';
  AppendJsonEscaped(text_, value);
  text_ += '"';
}

void ManifestWriter::BeginManifest() {
  // At the top level firsts_ is empty, so this writes nothing. The compatibility value is appended
  // unescaped.
  Comma();
  Open('{');
  Key(mn::kCompatibilityMode);
  text_ += '"';
  text_ += mn::kCompatibilityModeValue;
  text_ += '"';
}

void ManifestWriter::BeginRoot() {
  Key(mn::kRoot);
  Open('{');
}

void ManifestWriter::BeginStore() {
  Key(mn::kStore);
  Open('{');
}

void ManifestWriter::EndStore() { Close('}'); }

void ManifestWriter::BeginRootFolder() {
  Key(mn::kRootFolder);
  Open('{');
}

void ManifestWriter::BeginOutside() {
  Key(mn::kOutside);
  Open('[');
}

void ManifestWriter::EndOutside() { Close(']'); }

void ManifestWriter::EndManifest() { Close('}'); }

void ManifestWriter::BeginFolder(const std::string& name) {
  Comma();
  Open('{');
  Key(mn::kName);
  // An empty name is written as kNamelessFolder.
  String(name.empty() ? std::string(mn::kNamelessFolder) : name);
}

void ManifestWriter::FolderNid(uint32_t nodeId) {
  Key(mn::kNid);
  AppendNumber(text_, nodeId);
}

void ManifestWriter::FolderIsSearch() {
  Key(mn::kSearch);
  text_ += "true";
}

void ManifestWriter::BeginMessages() {
  Key(mn::kMessages);
  Open('[');
}

void ManifestWriter::BeginFolders() {
  Key(mn::kFolders);
  Open('[');
}

void ManifestWriter::BeginAssociated() {
  Key(mn::kAssociated);
  Open('[');
}

void ManifestWriter::EndArray() { Close(']'); }

void ManifestWriter::EndFolder() { Close('}'); }

void ManifestWriter::BeginMessage(const std::string& subject) {
  Comma();
  Open('{');
  Key(mn::kSubject);
  String(subject);
}

void ManifestWriter::BodyHtml(const std::string& html) {
  Key(mn::kBodyHtml);
  String(html);
}

void ManifestWriter::BodyPlain(const std::string& plain) {
  Key(mn::kBodyPlain);
  String(plain);
}

void ManifestWriter::From(const std::string& name, const std::string& email) {
  Key(mn::kFrom);
  Open('{');
  Key(mn::kName);
  String(name);
  Key(mn::kEmail);
  String(email);
  Close('}');
}

void ManifestWriter::BeginRecipients() {
  Key(mn::kRecipients);
  Open('[');
}

void ManifestWriter::BeginRecipient(const std::string& name, const std::string& email, ManifestRecipientType type) {
  Comma();
  Open('{');
  Key(mn::kName);
  String(name);
  Key(mn::kEmail);
  String(email);
  Key(mn::kType);
  text_ += '"';
  // Any type other than Cc and Bcc is written as To.
  text_ += type == ManifestRecipientType::kCc ? mn::kTypeCc : type == ManifestRecipientType::kBcc ? mn::kTypeBcc
                                                                                                 : mn::kTypeTo;
  text_ += '"';
}

void ManifestWriter::Date(const std::string& isoDate) {
  Key(mn::kDate);
  text_ += '"';
  // The date goes in unescaped.
  text_ += isoDate;
  text_ += '"';
}

void ManifestWriter::Read(bool read) {
  Key(mn::kRead);
  text_ += read ? "true" : "false";
}

void ManifestWriter::AttachmentColumns(const std::vector<uint32_t>& tags) {
  Key(mn::kAttachmentColumns);
  Open('[');
  for (const uint32_t tag : tags) {
    // Comma separates the tags within the array opened above, e.g. tags 1 and 2 give [1,2].
    Comma();
    AppendNumber(text_, tag);
  }
  Close(']');
}

void ManifestWriter::BeginAttachments() {
  Key(mn::kAttachments);
  Open('[');
}

void ManifestWriter::EndMessage() { Close('}'); }

void ManifestWriter::BeginFileAttachment(const std::string& path, const std::string& name,
                                         const std::string& contentId, const std::string& mime) {
  Comma();
  Open('{');
  Key(mn::kPath);
  String(path);
  Key(mn::kName);
  String(name);
  // Empty cid and mime members are left out entirely.
  if (!contentId.empty()) {
    Key(mn::kCid);
    String(contentId);
  }
  if (!mime.empty()) {
    Key(mn::kMime);
    String(mime);
  }
}

void ManifestWriter::BeginBareAttachment(const std::string& name) {
  Comma();
  Open('{');
  Key(mn::kName);
  String(name);
}

void ManifestWriter::BeginMessageAttachment(const std::string& name) {
  Comma();
  Open('{');
  Key(mn::kName);
  String(name);
  Key(mn::kMessage);
  // Only the key is written. The next Begin call's Comma clears valueDue_ instead of writing a
  // comma, which gives "message":{.
  valueDue_ = true;
}

void ManifestWriter::EndObject() { Close('}'); }

void ManifestWriter::BeginProps() {
  Key(mn::kProps);
  Open('[');
}

void ManifestWriter::WriteProp(const Prop& prop) {
  // Every property of every item passes here: the object is written whole,
  // its member names spelled once, without the nesting bookkeeping that
  // Open, Key and Close keep for objects written piece by piece.
  static const std::string kTagKey = std::string("{\"") + mn::kTag + "\":";
  static const std::string kDataKey = std::string(",\"") + mn::kData + "\":\"";
  static const std::string kFileKey = std::string(",\"") + mn::kFile + "\":";
  static const std::string kGuidKey = std::string(",\"") + mn::kGuid + "\":";
  static const std::string kLidKey = std::string(",\"") + mn::kLid + "\":";
  static const std::string kNameKey = std::string(",\"") + mn::kPropName + "\":";
  static const std::string kRankKey = std::string(",\"") + mn::kNameRank + "\":";
  // The one Comma separates this element within the props array. The object itself is appended
  // raw, so firsts_ gains no entry for it.
  Comma();
  text_ += kTagKey;
  AppendNumber(text_, prop.tag);
  // Without a file name the bytes go inline as base64. Otherwise only the file name is written.
  if (prop.file.empty()) {
    text_ += kDataKey;
    emlconv::AppendBase64(text_, prop.data);
    text_ += '"';
  } else {
    text_ += kFileKey;
    String(prop.file);
  }
  if (!prop.guid.empty()) {
    text_ += kGuidKey;
    String(prop.guid);
    // A named property carries either its number or its name, and its rank only when that rank is
    // not 0.
    if (prop.hasLid) {
      text_ += kLidKey;
      AppendNumber(text_, prop.lid);
    } else {
      text_ += kNameKey;
      String(prop.name);
    }
    if (prop.nameRank != 0) {
      text_ += kRankKey;
      AppendNumber(text_, prop.nameRank);
    }
  }
  text_ += '}';
}

// The Mark copies the whole firsts_ stack, so a Rewind restores the nesting exactly as it was.
ManifestWriter::Mark ManifestWriter::Here() const { return Mark{text_.size(), taken_, firsts_, valueDue_}; }

void ManifestWriter::Rewind(const Mark& mark) {
  // A mark from before the last Take cannot be honoured; the caller takes
  // text out only while no object is held.
  if (mark.taken != taken_ || mark.textSize > text_.size()) return;
  text_.resize(mark.textSize);
  firsts_ = mark.firsts;
  valueDue_ = mark.valueDue;
}

std::string ManifestWriter::Take() {
  taken_ += text_.size();
  return std::exchange(text_, std::string());
}

void ManifestWriter::TakeInto(std::string& text) {
  taken_ += text_.size();
  // After the swap the writer holds the old buffer of `text`, which is cleared but keeps its
  // capacity, while `text` holds what was written.
  text.swap(text_);
  text_.clear();
}

void ManifestWriter::MoveTextTo(std::string& text) {
  taken_ += text_.size();
  // The text is copied onto `text` and then cleared, so the writer keeps its own buffer's
  // capacity.
  text += text_;
  text_.clear();
}

}  // namespace tovrin
