#include "tools/pst_writer/manifest/manifest.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "pstformat/manifest_names.h"
#include "pstformat/ltp/property.h"
#include "tools/pst_writer/manifest/base64.h"
#include "tools/pst_writer/manifest/json.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

struct Manifest::Text {
  std::string owned;
  const char* mapped = nullptr;
  size_t mappedSize = 0;
  size_t released = 0;  // where ReleaseBefore last dropped pages
  std::string_view view() const { return mapped ? std::string_view(mapped, mappedSize) : std::string_view(owned); }
  ~Text() {
    if (mapped) ::munmap(const_cast<char*>(mapped), mappedSize);
  }
};

namespace {

// Property ids 0x8000 to 0xFFFF.
constexpr uint32_t kNamedIdCount = 0x8000;

[[noreturn]] void Bad(const std::string& member, const JsonValue& v, const std::string& what) {
  ThrowBadInput("manifest: member '" + member + "' at byte " + std::to_string(v.offset) + ": " + what);
}

void Expect(const std::string& member, const JsonValue& v, JsonValue::Kind kind) {
  if (v.kind != kind) {
    Bad(member, v, std::string("expected ") + JsonKindName(kind) + ", found " + JsonKindName(v.kind));
  }
}

// `member`.`name`, built in one piece: paths are built for every member
// read, not only for the ones that are wrong.
std::string Path(const std::string& member, const char* name) {
  const size_t n = std::char_traits<char>::length(name);
  std::string s;
  s.reserve(member.size() + 1 + n);
  s += member;
  s += '.';
  s.append(name, n);
  return s;
}

// Where a value is in the manifest, made into text only when an error or a
// repair names it: a message has hundreds of members, and their paths were
// a large part of reading one. A path is a whole one, or one name or index
// below another that outlives it.
struct Where {
  Where(const std::string& whole) : base(&whole) {}  // NOLINT: a path given as text is one
  Where(const Where& above, const char* member) : parent(&above), name(member) {}
  Where(const Where& above, size_t at) : parent(&above), index(at) {}
  // Not below a path that is gone by the time this one is used.
  Where(Where&&, const char*) = delete;
  Where(Where&&, size_t) = delete;
  std::string str() const {
    if (base != nullptr) return *base;
    if (name != nullptr) return Path(parent->str(), name);
    return parent->str() + "[" + std::to_string(index) + "]";
  }
  const std::string* base = nullptr;
  const Where* parent = nullptr;
  const char* name = nullptr;  // null: the element `index` of the parent
  size_t index = 0;
};

void ExpectKind(const Where& member, const JsonValue& v, JsonValue::Kind kind) {
  if (v.kind != kind) Expect(member.str(), v, kind);
}

std::string At(const std::string& member, const JsonValue& v) {
  return "member '" + member + "' at byte " + std::to_string(v.offset);
}

// A string member as UTF-16: invalid UTF-8 becomes U+FFFD and NUL characters
// are dropped (readers end text at the first NUL), each with a warning.
std::u16string Text(const Where& member, const JsonValue& v, Manifest& m) {
  ExpectKind(member, v, JsonValue::Kind::kString);
  bool repaired = false;
  std::u16string s = Utf8ToUtf16(v.text, &repaired);
  if (repaired) m.Warn("manifest: " + At(member.str(), v) + ": invalid UTF-8 replaced by U+FFFD");
  if (s.find(u'\0') != std::u16string::npos) {
    std::erase(s, u'\0');
    m.Warn("manifest: " + At(member.str(), v) + ": NUL characters removed");
  }
  return s;
}

// True when `s` is valid UTF-8 without NUL characters (nothing to repair).
bool CleanUtf8(std::string_view s) {
  return pstformat::WalkWellFormedUtf8(s, [](uint32_t cp) { return cp != 0; });
}

std::u16string OptionalText(const JsonValue& obj, const Where& member, const char* name, Manifest& m) {
  const JsonValue* v = obj.Find(name);
  return v ? Text(Where(member, name), *v, m) : std::u16string();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A whole number from 0 to 0xFFFFFFFF, written in decimal; false for any
// other text.
bool ReadUint32(std::string_view t, uint32_t& out) {
  if (t.empty() || t.size() > 10) return false;
  uint64_t n = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (t.size() >= 8) {
      // The first eight digits at once (tags have nine or ten): checked to
      // be digits, then paired up into a number in three multiplications.
      uint64_t w;
      std::memcpy(&w, t.data(), 8);
      if (NonDigitBytes(w) != 0) return false;
      w &= 0x0F0F0F0F0F0F0F0Full;
      w = (w * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFull;
      w = (w * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFull;
      n = (w * (10000 * (uint64_t{1} << 32) + 1)) >> 32;
      i = 8;
    }
  }
  for (; i < t.size(); ++i) {
    const auto digit = static_cast<unsigned char>(t[i] - '0');
    if (digit > 9) return false;
    n = n * 10 + digit;
  }
  if (n > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

// The same for a value, false for any that is no number.
bool ReadUint32(const JsonValue& v, uint32_t& out) {
  return v.kind == JsonValue::Kind::kNumber && ReadUint32(v.text, out);
}

uint32_t Uint32(const std::string& member, const JsonValue& v) {
  uint32_t n = 0;
  if (ReadUint32(v, n)) return n;
  Expect(member, v, JsonValue::Kind::kNumber);
  Bad(member, v, "expected a whole number from 0 to 4294967295");
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in the byte order a GUID is stored
// in: the first three fields little-endian, the last two as written.
bool ParseGuid(std::string_view text, std::array<uint8_t, 16>& out) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  uint8_t bytes[16];
  size_t k = 0;
  for (size_t i = 0; i < 36 && k < 16; ++i) {
    if (text[i] == '-') continue;
    uint8_t v = 0;
    for (int h = 0; h < 2; ++h, ++i) {
      const char c = text[i];
      v = static_cast<uint8_t>(v << 4);
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint8_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint8_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint8_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    --i;
    bytes[k++] = v;
  }
  if (k != 16) return false;
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = bytes[kOrder[i]];
  return true;
}

// A file the engine wrote a moment ago and that cannot be found now is
// worth another try (a virus scanner may hold it), so it is an I/O failure.
// Only its size is taken here: the write opens it in its turn, and a file
// that cannot be opened then is an I/O failure as well. Opening it here too
// cost two more system calls a file, some 2,500 a chunk.
// `where` names the member, made into text only when it fails.
template <typename Where>
uint64_t CheckedFileSize(const std::string& path, const std::string& what, const Where& where) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    ThrowIo("cannot open " + what + " '" + path + "' (" + where() + "): " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) ThrowIo(what + " '" + path + "' is not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

// What is wrong with a value of `size` bytes for `type`, or empty. Values
// are kept as the source stores them; only sizes a fixed type cannot have
// are refused, since they cannot be written as that type.
std::string SizeProblem(uint16_t type, uint64_t size) {
  const SizeMisfit misfit = CheckValueSize(type, size);
  switch (misfit.kind) {
    case SizeMisfit::Kind::kNone:
      return {};
    case SizeMisfit::Kind::kFixed:
      return "a value of type " + Hex(type) + " takes " + std::to_string(misfit.unit) + " bytes, not " +
             std::to_string(size);
    case SizeMisfit::Kind::kWholeValues:
      return "a multi-valued value of type " + Hex(type) + " is a whole number of " + std::to_string(misfit.unit) +
             "-byte values, not " + std::to_string(size) + " bytes";
  }
  return {};
}

enum class PropOwner { kStore, kFolder, kMessage, kRecipient, kAttachment };

// One element of a "props" array, checked member by member, into `p`.
void ReadProp(const JsonValue& e, const Where& element, Manifest& m, PropOwner owner, ManifestProp& p) {
  namespace mn = tovrin::manifest;
  const auto em = [&element] { return element.str(); };
  const auto at = [&element](const char* name) { return Where(element, name).str(); };
  if (e.kind != JsonValue::Kind::kObject) Expect(em(), e, JsonValue::Kind::kObject);
  // The members a property may have, found in one pass (the last one of
  // a name counts, as Find takes it): a message has dozens of properties,
  // and a search for each name was a large part of reading one.
  const JsonValue *tag = nullptr, *data = nullptr, *file = nullptr, *guid = nullptr, *lid = nullptr,
                  *name = nullptr, *rank = nullptr;
  for (const auto& [key, value] : e.members) {
    if (key == mn::kTag) {
      tag = &value;
    } else if (key == mn::kData) {
      data = &value;
    } else if (key == mn::kFile) {
      file = &value;
    } else if (key == mn::kGuid) {
      guid = &value;
    } else if (key == mn::kLid) {
      lid = &value;
    } else if (key == mn::kPropName) {
      name = &value;
    } else if (key == mn::kNameRank) {
      rank = &value;
    }
  }
  if (!tag) Bad(em(), e, "the property has no \"tag\"");
  if (!ReadUint32(*tag, p.tag)) Uint32(at(mn::kTag), *tag);
  if (data && file) Bad(em(), e, "the property has both \"data\" and \"file\"");
  if (data) {
    if (data->kind != JsonValue::Kind::kString) Expect(at(mn::kData), *data, JsonValue::Kind::kString);
    if (!DecodeBase64(data->text, p.data)) Bad(at(mn::kData), *data, "not base64");
  } else if (file) {
    const std::string fm = at(mn::kFile);
    Expect(fm, *file, JsonValue::Kind::kString);
    if (file->text.empty() || file->text.find('\0') != std::string::npos) Bad(fm, *file, "not a file name");
    p.file = file->text;
    p.fileSize = CheckedFileSize(p.file, "property file", [&] { return At(fm, *file); });
  } else {
    Bad(em(), e, "the property has no \"data\" (nor \"file\")");
  }
  if (p.id() >= 0x8000) {
    if (!guid) Bad(em(), e, "a named property (id 0x8000 and above) needs \"guid\"");
    if (guid->kind != JsonValue::Kind::kString) Expect(at(mn::kGuid), *guid, JsonValue::Kind::kString);
    if (!ParseGuid(guid->text, p.guid)) {
      Bad(at(mn::kGuid), *guid, "not a GUID of the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
    }
    if (lid && name) Bad(em(), e, "a named property has \"lid\" or \"propName\", not both");
    if (lid) {
      if (!ReadUint32(*lid, p.lid)) Uint32(at(mn::kLid), *lid);
    } else if (name) {
      p.name = Text(Where(element, mn::kPropName), *name, m);
      if (p.name.empty()) Bad(at(mn::kPropName), *name, "an empty name");
      p.byName = true;
    } else {
      Bad(em(), e, "a named property needs \"lid\" or \"propName\"");
    }
    if (rank) {
      const uint32_t r = Uint32(at(mn::kNameRank), *rank);
      // No map holds more entries than there are named ids.
      if (r >= kNamedIdCount) Bad(at(mn::kNameRank), *rank, "more than a name-to-id map can hold");
      p.nameRank = static_cast<uint16_t>(r);
    }
    p.named = true;
  } else if (guid || lid || name || rank) {
    Bad(em(), e, "\"guid\", \"lid\", \"propName\" and \"nameRank\" belong to named properties (id 0x8000 and above)");
  }
  std::string problem = SizeProblem(p.type(), p.size());
  if (p.type() == kPtObject && owner == PropOwner::kRecipient) problem = "a recipient row cannot hold an object";
  if (!problem.empty()) Bad(em(), e, problem);
}

// The usual element of a message's "props", written as the engine writes
// it: {"tag":N,"data":"BASE64"}, an unnamed property that is all it should
// be. Read straight from the text, which the message's parse has found of
// this shape and checked, without the tree of values a parse builds: a
// message has dozens of them, and building the tree and walking it was
// most of reading a message.
constexpr JsonPairShape kPlainProp{tovrin::manifest::kTag, tovrin::manifest::kData};

// Reads a property of the usual shape. False for anything wrong with it,
// which is then read as any other element (with `p` to be thrown away):
// what passes here is read as that would read it. The text has no escape
// or control character (the shape has none); the base64 decoding refuses
// anything else.
bool ReadPlainProp(std::string_view text, const JsonDeferred& e, PropOwner owner, ManifestProp& p) {
  if (!ReadUint32(kPlainProp.NumberOf(text, e), p.tag) || p.id() >= 0x8000) return false;
  if (!DecodeBase64(kPlainProp.TextOf(text, e), p.data)) return false;
  if (p.type() == kPtObject && owner == PropOwner::kRecipient) return false;
  return CheckValueSize(p.type(), p.data.size()).kind == SizeMisfit::Kind::kNone;
}

// The members of a message are parsed with their "props" arrays kept as
// the offsets of their elements, so that the usual ones are read straight
// from the text; the folders' and the store's arrays are parsed whole.
std::vector<ManifestProp> ReadProps(const JsonValue& obj, const Where& member, Manifest& m, PropOwner owner,
                                    std::string_view text = {}) {
  namespace mn = tovrin::manifest;
  std::vector<ManifestProp> out;
  const JsonValue* props = obj.Find(mn::kProps);
  if (!props) return out;
  const Where pm(member, mn::kProps);
  ExpectKind(pm, *props, JsonValue::Kind::kArray);
  const bool deferred = !props->deferredItems.empty();
  const size_t count = deferred ? props->deferredItems.size() : props->items.size();
  out.reserve(count);
  size_t parsed = 0;  // the elements of other shapes taken so far
  for (size_t i = 0; i < count; ++i) {
    // Filled in place; a property that is wrong throws, and the list with it.
    ManifestProp& p = out.emplace_back();
    if (!deferred) {
      ReadProp(props->items[i], Where(pm, i), m, owner, p);
      continue;
    }
    const JsonDeferred& e = props->deferredItems[i];
    if (!e.shaped()) {
      ReadProp(props->items[parsed++], Where(pm, i), m, owner, p);
      continue;
    }
    if (ReadPlainProp(text, e, owner, p)) continue;
    // Of the usual shape but wrong in some way: read as any other, to be
    // refused as any other is. Checked already, as part of the message.
    p = ManifestProp{};
    const JsonParse element = ParseJsonAt(text, e.offset);
    if (!element.error.empty()) ThrowInternal("a property that was checked as JSON is not: " + element.error);
    ReadProp(element.value, Where(pm, i), m, owner, p);
  }
  return out;
}

ManifestMessage ReadMessageValue(const JsonValue& v, const std::string& member, Manifest& m, int depth,
                                 std::string_view text);

ManifestAttachment ReadAttachment(const JsonValue& v, const Where& member, Manifest& m, int depth,
                                  std::string_view text) {
  namespace mn = tovrin::manifest;
  ExpectKind(member, v, JsonValue::Kind::kObject);
  ManifestAttachment a;
  a.props = ReadProps(v, member, m, PropOwner::kAttachment, text);
  const JsonValue* path = v.Find(mn::kPath);
  if (const JsonValue* message = v.Find(mn::kMessage)) {
    if (path) Bad(member.str(), v, "the attachment has both \"path\" and \"message\"");
    const Where mm(member, mn::kMessage);
    if (depth >= kMaxAttachedMessageDepth) {
      Bad(mm.str(), *message,
          "attached messages nest deeper than " + std::to_string(kMaxAttachedMessageDepth) + " levels");
    }
    a.message = std::make_unique<ManifestMessage>(ReadMessageValue(*message, mm.str(), m, depth + 1, text));
    a.name = OptionalText(v, member, mn::kName, m);
    if (a.name.empty()) a.name = a.message->subject;
    return a;
  }
  if (!path && a.props.empty()) {
    Bad(member.str(), v, "the attachment has no \"path\" (nor \"message\" or \"props\")");
  }
  if (path) {
    const Where pm(member, mn::kPath);
    ExpectKind(pm, *path, JsonValue::Kind::kString);
    if (path->text.empty() || path->text.find('\0') != std::string::npos) Bad(pm.str(), *path, "not a file name");
    a.path = path->text;
    a.size = CheckedFileSize(a.path, "attachment file", [&] { return At(pm.str(), *path); });
  }
  a.name = OptionalText(v, member, mn::kName, m);
  if (a.name.empty() && path) a.name = Utf8ToUtf16(BaseName(a.path));
  a.contentId = OptionalText(v, member, mn::kCid, m);
  a.mime = OptionalText(v, member, mn::kMime, m);
  return a;
}

// `depth`: 0 for a folder's message, one more for each attached message
// around it; `text`: the manifest's, which the message's "props" are read from.
ManifestMessage ReadMessageValue(const JsonValue& v, const std::string& member, Manifest& m, int depth,
                                 std::string_view text) {
  namespace mn = tovrin::manifest;
  Expect(member, v, JsonValue::Kind::kObject);
  const Where here(member);
  ManifestMessage msg;
  msg.subject = OptionalText(v, member, mn::kSubject, m);
  if (const JsonValue* html = v.Find(mn::kBodyHtml)) {
    const Where hm(here, mn::kBodyHtml);
    ExpectKind(hm, *html, JsonValue::Kind::kString);
    if (CleanUtf8(html->text)) {
      msg.bodyHtml = html->text;  // kept as given: the usual case, and no copy through UTF-16
    } else {
      msg.bodyHtml = Utf16ToUtf8(Text(hm, *html, m));
    }
    msg.hasHtml = !msg.bodyHtml.empty();
  }
  if (const JsonValue* plain = v.Find(mn::kBodyPlain)) {
    msg.bodyPlain = Text(Where(here, mn::kBodyPlain), *plain, m);
    msg.hasPlain = !msg.bodyPlain.empty();
  }
  if (const JsonValue* from = v.Find(mn::kFrom)) {
    const Where fm(here, mn::kFrom);
    ExpectKind(fm, *from, JsonValue::Kind::kObject);
    msg.fromName = OptionalText(*from, fm, mn::kName, m);
    msg.fromEmail = OptionalText(*from, fm, mn::kEmail, m);
  }
  if (const JsonValue* recipients = v.Find(mn::kRecipients)) {
    const Where list(here, mn::kRecipients);
    ExpectKind(list, *recipients, JsonValue::Kind::kArray);
    msg.recipients.reserve(recipients->items.size());
    for (size_t i = 0; i < recipients->items.size(); ++i) {
      const Where rm(list, i);
      const JsonValue& r = recipients->items[i];
      ExpectKind(rm, r, JsonValue::Kind::kObject);
      ManifestRecipient out;
      out.name = OptionalText(r, rm, mn::kName, m);
      out.email = OptionalText(r, rm, mn::kEmail, m);
      if (const JsonValue* type = r.Find(mn::kType)) {
        ExpectKind(Where(rm, mn::kType), *type, JsonValue::Kind::kString);
        if (type->text == mn::kTypeTo) {
          out.type = RecipientType::kTo;
        } else if (type->text == mn::kTypeCc) {
          out.type = RecipientType::kCc;
        } else if (type->text == mn::kTypeBcc) {
          out.type = RecipientType::kBcc;
        } else {
          Bad(Where(rm, mn::kType).str(), *type, "expected \"to\", \"cc\" or \"bcc\"");
        }
      }
      out.props = ReadProps(r, rm, m, PropOwner::kRecipient, text);
      msg.recipients.push_back(std::move(out));
    }
  }
  if (const JsonValue* date = v.Find(mn::kDate)) {
    ExpectKind(Where(here, mn::kDate), *date, JsonValue::Kind::kString);
    if (!ParseIsoDate(date->text, msg.filetime)) {
      Bad(Path(member, mn::kDate), *date, "not a date of the form 2024-03-05T14:07:09Z");
    }
  }
  if (const JsonValue* read = v.Find(mn::kRead)) {
    ExpectKind(Where(here, mn::kRead), *read, JsonValue::Kind::kBool);
    msg.read = read->boolean;
  }
  if (const JsonValue* attachments = v.Find(mn::kAttachments)) {
    const Where list(here, mn::kAttachments);
    ExpectKind(list, *attachments, JsonValue::Kind::kArray);
    msg.attachments.reserve(attachments->items.size());
    for (size_t i = 0; i < attachments->items.size(); ++i) {
      msg.attachments.push_back(ReadAttachment(attachments->items[i], Where(list, i), m, depth, text));
    }
  }
  if (const JsonValue* columns = v.Find(mn::kAttachmentColumns)) {
    const Where list(here, mn::kAttachmentColumns);
    ExpectKind(list, *columns, JsonValue::Kind::kArray);
    msg.attachmentColumns.reserve(columns->items.size());
    for (size_t i = 0; i < columns->items.size(); ++i) {
      // The member's path is made only when it is wrong.
      uint32_t tag = 0;
      if (!ReadUint32(columns->items[i], tag)) tag = Uint32(Where(list, i).str(), columns->items[i]);
      if (!IsLayableColumnTag(tag)) {
        Bad(Where(list, i).str(), columns->items[i], "not the tag of a column below 0x8000 of a type the format defines");
      }
      msg.attachmentColumns.push_back(tag);
    }
  }
  msg.props = ReadProps(v, member, m, PropOwner::kMessage, text);
  return msg;
}

// The display name a raw 0x3001 gives, as the store reads it back; false
// when there is none to take.
bool RawDisplayName(const std::vector<ManifestProp>& props, std::u16string& out) {
  constexpr uint16_t kPidDisplayName = 0x3001;
  for (auto it = props.rbegin(); it != props.rend(); ++it) {
    if (it->id() != kPidDisplayName || !it->file.empty()) continue;
    if (it->type() == kPtUnicode) {
      out = BytesToUtf16(it->data);
      return true;
    }
    if (it->type() == kPtString8) {
      out.assign(it->data.begin(), it->data.end());
      return true;
    }
  }
  return false;
}

// Whether the folder is a search folder. Such a folder's contents are
// another folder's messages, so it can hold nothing of its own; the mail
// root is a folder of mail.
void ReadSearchKind(const JsonValue& v, const std::string& member, bool isRoot, ManifestFolder& out) {
  namespace mn = tovrin::manifest;
  const JsonValue* search = v.Find(mn::kSearch);
  if (search == nullptr) return;
  Expect(Path(member, mn::kSearch), *search, JsonValue::Kind::kBool);
  out.search = search->boolean;
  if (!out.search) return;
  if (isRoot) Bad(Path(member, mn::kSearch), *search, "the mail root cannot be a search folder");
  if (!out.messages.empty() || !out.associated.empty() || !out.folders.empty()) {
    Bad(Path(member, mn::kSearch), *search, "a search folder holds no messages, associated items or folders");
  }
}

// `depth`: 0 for the mail root, 1 for a folder beside or below it, ...
void ReadFolder(const JsonValue& v, const std::string& member, bool isRoot, int depth, ManifestFolder& out,
                Manifest& m) {
  namespace mn = tovrin::manifest;
  Expect(member, v, JsonValue::Kind::kObject);
  out.member = member;
  if (depth > kMaxFolderDepth) {
    Bad(member, v, "folders nest deeper than " + std::to_string(kMaxFolderDepth) + " levels");
  }
  out.props = ReadProps(v, member, m, PropOwner::kFolder);
  if (!isRoot) {
    const JsonValue* name = v.Find(mn::kName);
    if (!name) Bad(member, v, "the folder has no \"name\"");
    Expect(Path(member, mn::kName), *name, JsonValue::Kind::kString);
    bool repaired = false;
    out.name = Utf8ToUtf16(name->text, &repaired);
    if (repaired) m.Warn("manifest: " + At(Path(member, mn::kName), *name) + ": invalid UTF-8 replaced by U+FFFD");
    std::erase(out.name, u'\0');
    if (out.name.empty()) out.name = Utf8ToUtf16(mn::kNamelessFolder);  // as the engine names a nameless folder
    if (out.name.size() > kMaxFolderNameLength) {
      Bad(Path(member, mn::kName), *name,
          "folder name of " + std::to_string(out.name.size()) + " characters; at most " +
              std::to_string(kMaxFolderNameLength) + " are allowed");
    }
    // The folder is known by the name it is written with, so that a later
    // chunk finds it again.
    RawDisplayName(out.props, out.name);
    ++m.folderCount;
  }
  if (const JsonValue* nid = v.Find(mn::kNid)) {
    out.nid = Uint32(Path(member, mn::kNid), *nid);
    out.hasNid = true;
  }
  if (const JsonValue* msgs = v.Find(mn::kMessages)) {
    Expect(Path(member, mn::kMessages), *msgs, JsonValue::Kind::kArray);
    out.messages.reserve(out.messages.size() + msgs->deferredItems.size());
    for (const JsonDeferred& e : msgs->deferredItems) out.messages.push_back(e.offset);
    m.messageCount += msgs->deferredItems.size();
  }
  if (const JsonValue* assoc = v.Find(mn::kAssociated)) {
    Expect(Path(member, mn::kAssociated), *assoc, JsonValue::Kind::kArray);
    out.associated.reserve(out.associated.size() + assoc->deferredItems.size());
    for (const JsonDeferred& e : assoc->deferredItems) out.associated.push_back(e.offset);
    m.messageCount += assoc->deferredItems.size();
  }
  if (const JsonValue* folders = v.Find(mn::kFolders)) {
    Expect(Path(member, mn::kFolders), *folders, JsonValue::Kind::kArray);
    for (size_t i = 0; i < folders->items.size(); ++i) {
      out.folders.emplace_back();
      ReadFolder(folders->items[i], Path(member, mn::kFolders) + "[" + std::to_string(i) + "]", false, depth + 1,
                 out.folders.back(), m);
    }
  }
  ReadSearchKind(v, member, isRoot, out);
}

void ListMessages(const ManifestFolder& f, std::vector<MessagePlace>& out) {
  for (bool associated : {false, true}) {
    const std::vector<size_t>& list = associated ? f.associated : f.messages;
    for (size_t i = 0; i < list.size(); ++i) out.push_back({&f, i, associated, list[i]});
  }
  for (const auto& sub : f.folders) ListMessages(sub, out);
}

// A message that is valid JSON but has a bad member: it alone is left out.
class BadMessage : public PstError {
 public:
  explicit BadMessage(const PstError& e) : PstError(e) {}
};

std::atomic<size_t> messageReads{0};

ManifestMessage ReadMessageAt(const Manifest::Text& text, size_t offset, const std::string& member, Manifest& m) {
  namespace mn = tovrin::manifest;
  messageReads.fetch_add(1, std::memory_order_relaxed);
  static const std::vector<std::string> kDeferred{mn::kProps};
  JsonParse p = ParseJsonAt(text.view(), offset, 256, &kDeferred, &kPlainProp);
  if (!p.error.empty()) ThrowBadInput("manifest: not valid JSON: " + p.error);
  try {
    return ReadMessageValue(p.value, member, m, 0, text.view());
  } catch (const PstError& e) {
    if (e.kind() != ErrorKind::kBadInput) throw;
    throw BadMessage(e);
  }
}

// What reading one message gave: what was wrong with it, if anything, and
// the repairs it needed, given in order afterwards.
struct CheckedMessage {
  std::exception_ptr error;
  Manifest repairs;
};

// Checks every message once, so that a bad member is refused before anything
// is written. Nothing read is kept for the writing pass, which reads each
// message again: memory the process has not touched yet costs a page fault
// and the allocator's set-up of every page, which made a kept message dearer
// than a second read (a 6,000-message run used 38% more processor time and
// twice the memory keeping them). Messages are read on several threads a
// window at a time; their repairs and their errors (the first in manifest
// order wins) are taken in manifest order, so the outcome is the same as
// reading them one by one.
void CheckEveryMessage(Manifest& m) {
  const std::vector<MessagePlace> all = m.Messages();
  const unsigned threads = WriterThreads();
  const size_t window = std::max<size_t>(1, size_t{64} * threads);
  const size_t windows = (all.size() + window - 1) / window;
  // Two windows at a time: the helpers read the next one while this thread
  // takes the results of the one before.
  std::vector<CheckedMessage> results(std::min(2 * window, all.size()));
  auto slot = [&](size_t k) -> CheckedMessage& { return results[k % (2 * window)]; };
  // The helpers live for the whole check and take messages in turn up to
  // the end of the windows being read (threads started and ended for every
  // window cost more than the reading of a small manifest).
  std::atomic<size_t> next{0};
  std::vector<std::atomic<size_t>> completed(windows);  // messages read, by window
  auto windowSize = [&](size_t w) { return std::min(all.size(), (w + 1) * window) - w * window; };
  size_t limit = 0;  // under `mutex`
  bool stop = false;
  std::mutex mutex;
  std::condition_variable work, progress;
  auto take = [&next](size_t end, size_t& k) {
    for (size_t at = next.load(); at < end;) {
      if (next.compare_exchange_weak(at, at + 1)) {
        k = at;
        return true;
      }
    }
    return false;
  };
  auto read = [&](size_t k) {
    CheckedMessage& r = slot(k);
    try {
      // Read to be checked alone, and freed on the thread that read it.
      ReadMessageAt(*m.text, all[k].offset, Manifest::MemberOf(all[k]), r.repairs);
    } catch (...) {
      r.error = std::current_exception();
    }
    const size_t w = k / window;
    if (completed[w].fetch_add(1) + 1 == windowSize(w)) {
      std::lock_guard<std::mutex> lock(mutex);
      progress.notify_all();
    }
  };
  auto help = [&] {
    for (;;) {
      size_t end = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        work.wait(lock, [&] { return stop || next.load() < limit; });
        if (stop) return;
        end = limit;
      }
      for (size_t k = 0; take(end, k);) read(k);
    }
  };
  HelperThreads helpers(mutex, work, stop);
  helpers.Start(std::min<size_t>(threads - 1, all.size()), help);
  for (size_t w = 0; w < windows; ++w) {
    const size_t begin = w * window, end = begin + windowSize(w);
    {
      std::lock_guard<std::mutex> lock(mutex);
      limit = std::min(all.size(), end + window);
    }
    work.notify_all();
    for (size_t k = 0; take(end, k);) read(k);
    {
      std::unique_lock<std::mutex> lock(mutex);
      progress.wait(lock, [&] { return completed[w].load() == windowSize(w); });
    }
    for (size_t k = begin; k < end; ++k) {
      CheckedMessage& r = slot(k);
      m.TakeRepairs(r.repairs);
      if (r.error) {
        try {
          std::rethrow_exception(r.error);
        } catch (const BadMessage& e) {
          m.leftOut.emplace_back(e.what());
          m.leftOutAt.insert(all[k].offset);
        }
      }
      r = CheckedMessage{};
    }
    m.ReleaseBefore(all[end - 1].offset);
  }
}

// Deep enough for folders nested kMaxFolderDepth levels (an object and an
// array each) holding messages with attached messages nested to their limit.
constexpr int kMaxJsonDepth = 1024;

const std::vector<std::string>& DeferredMembers() {
  namespace mn = tovrin::manifest;
  static const std::vector<std::string> members{mn::kMessages, mn::kAssociated};
  return members;
}

// Checks the whole text as JSON. Throws kBadInput saying where it is not.
void CheckJson(std::string_view text) {
  const JsonParse parse = ParseJson(text, kMaxJsonDepth, DeferredMembers());
  if (!parse.error.empty()) ThrowBadInput("manifest: not valid JSON: " + parse.error);
}

// The first pass only delimits the messages, since each is parsed in full
// right after (on several threads); a message that is not valid JSON shows
// there. Whatever goes wrong from then on may be a fault of the JSON, which
// a check of the whole text would have reported first: the text is then
// checked as a whole, so that the outcome is that of checking it first.
Manifest ParseDelimited(std::shared_ptr<Manifest::Text> text) {
  namespace mn = tovrin::manifest;
  const std::string_view view = text->view();
  Manifest m;
  m.text = text;
  {
    JsonParse parse = ParseJson(view, kMaxJsonDepth, DeferredMembers(), [&m](size_t at) { m.ReleaseBefore(at); }, true);
    if (!parse.error.empty()) ThrowBadInput("manifest: not valid JSON: " + parse.error);
    const JsonValue& top = parse.value;
    Expect("(top level)", top, JsonValue::Kind::kObject);
    if (const JsonValue* mode = top.Find(mn::kCompatibilityMode)) {
      Expect(mn::kCompatibilityMode, *mode, JsonValue::Kind::kString);
    }
    const JsonValue* root = top.Find(mn::kRoot);
    if (!root) Bad(mn::kRoot, top, "the manifest has no \"root\" member");
    ReadFolder(*root, mn::kRoot, true, 0, m.root, m);
    if (const JsonValue* store = top.Find(mn::kStore)) {
      Expect(mn::kStore, *store, JsonValue::Kind::kObject);
      m.storeProps = ReadProps(*store, std::string(mn::kStore), m, PropOwner::kStore);
    }
    if (const JsonValue* rootFolder = top.Find(mn::kRootFolder)) {
      Expect(mn::kRootFolder, *rootFolder, JsonValue::Kind::kObject);
      m.rootFolderProps = ReadProps(*rootFolder, std::string(mn::kRootFolder), m, PropOwner::kFolder);
    }
    if (const JsonValue* outside = top.Find(mn::kOutside)) {
      Expect(mn::kOutside, *outside, JsonValue::Kind::kArray);
      m.outside.resize(outside->items.size());
      for (size_t i = 0; i < outside->items.size(); ++i) {
        ReadFolder(outside->items[i], std::string(mn::kOutside) + "[" + std::to_string(i) + "]", false, 1,
                   m.outside[i], m);
      }
    }
    // Deferred arrays that are not a folder's messages (a repeated member,
    // an unknown one) are never parsed as messages: the text is checked here.
    if (parse.deferredCount != m.messageCount) CheckJson(view);
  }
  m.text->released = 0;  // the next pass starts again at the top
  return m;
}

Manifest Parse(std::shared_ptr<Manifest::Text> text, MessageCheck check) {
  Manifest m;
  try {
    m = ParseDelimited(text);
  } catch (const PstError&) {
    CheckJson(text->view());
    throw;
  }
  if (check == MessageCheck::kFirst) m.CheckMessages();
  return m;
}

bool TwoDigits(std::string_view s, size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t mo, int64_t d) {
  y -= mo <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

bool ParseIsoDate(std::string_view s, uint64_t& filetime) {
  // YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]
  if (s.size() < 19) return false;
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    year = year * 10 + (s[i] - '0');
  }
  int month, day, hour, minute, second;
  if (s[4] != '-' || !TwoDigits(s, 5, month) || s[7] != '-' || !TwoDigits(s, 8, day) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !TwoDigits(s, 11, hour) || s[13] != ':' ||
      !TwoDigits(s, 14, minute) || s[16] != ':' || !TwoDigits(s, 17, second)) {
    return false;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  size_t pos = 19;
  uint64_t fraction = 0;  // in 100 ns units
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    uint64_t scale = 1000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 7) {
        fraction += static_cast<uint64_t>(s[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
  }
  int64_t offsetMinutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!TwoDigits(s, pos + 1, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !TwoDigits(s, pos + 4, om) ||
        oh > 23 || om > 59) {
      return false;
    }
    offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != s.size()) return false;
  constexpr int64_t kUnixEpochDaysFrom1601 = 134774;
  const int64_t seconds = (DaysFromCivil(year, month, day) + kUnixEpochDaysFrom1601) * 86400 + hour * 3600 +
                          minute * 60 + second - offsetMinutes * 60;
  if (seconds < 0) return false;
  filetime = static_cast<uint64_t>(seconds) * 10000000ull + fraction;
  return filetime != 0;
}

unsigned ThreadsForRunnable(unsigned processors, unsigned othersRunnable) {
  return std::clamp(processors > othersRunnable ? processors - othersRunnable : 1u, 1u, 8u);
}

namespace {

// The processors this process may run on.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Threads of the whole machine ready to run now, this one left out (the
// kernel's count in /proc/loadavg: "0.52 0.58 0.59 3/467 12345"); 0 when it
// cannot be read.
unsigned OthersRunnable() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned runnable = 0;
  if (std::sscanf(text, "%*s %*s %*s %u/", &runnable) != 1 || runnable == 0) return 0;
  return runnable - 1;
}

}  // namespace

unsigned WriterThreads() {
  if (const char* given = std::getenv(kWriterThreadsEnv); given != nullptr) {
    const long n = std::strtol(given, nullptr, 10);
    if (n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  // Asked once, so that the arena and the helpers agree on it.
  static const unsigned threads = ThreadsForRunnable(UsableProcessors(), OthersRunnable());
  return threads;
}

size_t MessageReadsSoFar() { return messageReads.load(); }

void Manifest::Warn(std::string w) {
  if (warningsClosed) return;
  ++warningCount;
  if (warnings.size() < kMaxListedWarnings) warnings.push_back(std::move(w));
}

ManifestMessage Manifest::ReadMessage(const ManifestFolder& folder, size_t index, bool associated) {
  const MessagePlace place{&folder, index, associated, (associated ? folder.associated : folder.messages)[index]};
  return ReadMessageAt(*text, place.offset, MemberOf(place), *this);
}

ManifestMessage Manifest::ReadMessageAgain(const MessagePlace& place, Manifest& repairs) const {
  return ReadMessageAt(*text, place.offset, MemberOf(place), repairs);
}

void Manifest::TakeRepairs(Manifest& repairs) {
  for (std::string& warning : repairs.warnings) Warn(std::move(warning));
  // Beyond the listed ones a message's repairs are only counted, as they
  // would have been had they come straight here.
  if (!warningsClosed) warningCount += repairs.warningCount - repairs.warnings.size();
  repairs.warnings.clear();
  repairs.warningCount = 0;
}

std::optional<ManifestMessage> Manifest::ReadInTurn(const MessagePlace& place) {
  Manifest repairs;
  try {
    ManifestMessage message = ReadMessageAt(*text, place.offset, MemberOf(place), repairs);
    TakeRepairs(repairs);
    return message;
  } catch (const BadMessage& e) {
    TakeRepairs(repairs);
    leftOut.emplace_back(e.what());
    leftOutAt.insert(place.offset);
    return std::nullopt;
  } catch (const PstError&) {
    CheckJson(text->view());
    throw;
  }
}

void Manifest::CheckMessages() {
  try {
    CheckEveryMessage(*this);
  } catch (const PstError&) {
    CheckJson(text->view());
    throw;
  }
  // Each message is read again when it is written; its warnings are given once.
  warningsClosed = true;
  ReleaseBefore(text->view().size());
  text->released = 0;  // the writing pass starts again at the top
}

std::vector<MessagePlace> Manifest::Messages() const {
  std::vector<MessagePlace> all;
  ListMessages(root, all);
  for (const auto& f : outside) ListMessages(f, all);
  if (!leftOutAt.empty()) {
    std::erase_if(all, [this](const MessagePlace& place) { return leftOutAt.count(place.offset) > 0; });
  }
  return all;
}

std::string Manifest::MemberOf(const MessagePlace& place) {
  namespace mn = tovrin::manifest;
  return place.folder->member + "." + (place.associated ? mn::kAssociated : mn::kMessages) + "[" +
         std::to_string(place.index) + "]";
}

void Manifest::ReleaseBefore(size_t offset) {
  // Dropping pages costs a system call: do it once per few megabytes.
  constexpr size_t kStep = 4 << 20;
  if (!text || !text->mapped) return;
  if (offset < text->released + kStep && offset < text->mappedSize) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t end = std::min(offset, text->mappedSize) / page * page;
  if (end > 0) ::madvise(const_cast<char*>(text->mapped), end, MADV_DONTNEED);
  text->released = offset;
}

Manifest ParseManifest(const std::string& text) {
  auto t = std::make_shared<Manifest::Text>();
  t->owned = text;
  return Parse(t, MessageCheck::kFirst);
}

Manifest LoadManifest(const std::string& path, MessageCheck check) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowIo("cannot open manifest '" + path + "': " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    ThrowIo("cannot read manifest '" + path + "': " + std::strerror(e));
  }
  auto t = std::make_shared<Manifest::Text>();
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int e = errno;
    ::close(fd);
    if (p == MAP_FAILED) ThrowIo("cannot read manifest '" + path + "': " + std::strerror(e));
    t->mapped = static_cast<const char*>(p);
    t->mappedSize = static_cast<size_t>(st.st_size);
    ::madvise(p, t->mappedSize, MADV_SEQUENTIAL);
  } else {
    ::close(fd);
  }
  return Parse(t, check);
}

}  // namespace pstformat
