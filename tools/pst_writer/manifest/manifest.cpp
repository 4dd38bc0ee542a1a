#include "tools/pst_writer/manifest/manifest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/pst_writer/ltp/property.h"
#include "tools/pst_writer/manifest/json.h"
#include "tools/pst_writer/ndb/errors.h"

namespace pstw {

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

[[noreturn]] void Bad(const std::string& member, const JsonValue& v, const std::string& what) {
  ThrowBadInput("manifest: member '" + member + "' at byte " + std::to_string(v.offset) + ": " + what);
}

void Expect(const std::string& member, const JsonValue& v, JsonValue::Kind kind) {
  if (v.kind != kind) {
    Bad(member, v, std::string("expected ") + JsonKindName(kind) + ", found " + JsonKindName(v.kind));
  }
}

std::string At(const std::string& member, const JsonValue& v) {
  return "member '" + member + "' at byte " + std::to_string(v.offset);
}

// A string member as UTF-16: invalid UTF-8 becomes U+FFFD and NUL characters
// are dropped (readers end text at the first NUL), each with a warning.
std::u16string Text(const std::string& member, const JsonValue& v, Manifest& m) {
  Expect(member, v, JsonValue::Kind::kString);
  bool repaired = false;
  std::u16string s = Utf8ToUtf16(v.text, &repaired);
  if (repaired) m.Warn("manifest: " + At(member, v) + ": invalid UTF-8 replaced by U+FFFD");
  if (s.find(u'\0') != std::u16string::npos) {
    std::erase(s, u'\0');
    m.Warn("manifest: " + At(member, v) + ": NUL characters removed");
  }
  return s;
}

// True when `s` is valid UTF-8 without NUL characters (nothing to repair).
bool CleanUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x01 && c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // NUL, a stray continuation byte or an invalid lead byte
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

std::u16string OptionalText(const JsonValue& obj, const std::string& member, const char* name, Manifest& m) {
  const JsonValue* v = obj.Find(name);
  return v ? Text(member + "." + name, *v, m) : std::u16string();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ManifestMessage ReadMessageValue(const JsonValue& v, const std::string& member, Manifest& m, int depth);

ManifestAttachment ReadAttachment(const JsonValue& v, const std::string& member, Manifest& m, int depth) {
  Expect(member, v, JsonValue::Kind::kObject);
  ManifestAttachment a;
  const JsonValue* path = v.Find("path");
  if (const JsonValue* message = v.Find("message")) {
    if (path) Bad(member, v, "the attachment has both \"path\" and \"message\"");
    if (depth >= kMaxAttachedMessageDepth) {
      Bad(member + ".message", *message,
          "attached messages nest deeper than " + std::to_string(kMaxAttachedMessageDepth) + " levels");
    }
    a.message = std::make_unique<ManifestMessage>(ReadMessageValue(*message, member + ".message", m, depth + 1));
    a.name = OptionalText(v, member, "name", m);
    if (a.name.empty()) a.name = a.message->subject;
    return a;
  }
  if (!path) Bad(member, v, "the attachment has no \"path\" (nor \"message\")");
  Expect(member + ".path", *path, JsonValue::Kind::kString);
  if (path->text.empty() || path->text.find('\0') != std::string::npos) {
    Bad(member + ".path", *path, "not a file name");
  }
  a.path = path->text;
  // A file the engine wrote a moment ago and that cannot be opened now is
  // worth another try (a virus scanner may hold it), so it is an I/O failure.
  int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowIo("cannot open attachment file '" + a.path + "' (" + At(member + ".path", *path) + "): " +
                      std::strerror(errno));
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const int statErrno = errno;
  ::close(fd);
  if (!statted) ThrowIo("cannot read attachment file '" + a.path + "': " + std::strerror(statErrno));
  if (!S_ISREG(st.st_mode)) ThrowIo("attachment file '" + a.path + "' is not a regular file");
  a.size = static_cast<uint64_t>(st.st_size);
  a.name = OptionalText(v, member, "name", m);
  if (a.name.empty()) a.name = Utf8ToUtf16(BaseName(a.path));
  a.contentId = OptionalText(v, member, "cid", m);
  a.mime = OptionalText(v, member, "mime", m);
  return a;
}

// `depth`: 0 for a folder's message, one more for each attached message
// around it.
ManifestMessage ReadMessageValue(const JsonValue& v, const std::string& member, Manifest& m, int depth) {
  Expect(member, v, JsonValue::Kind::kObject);
  ManifestMessage msg;
  msg.subject = OptionalText(v, member, "subject", m);
  if (const JsonValue* html = v.Find("bodyHtml")) {
    Expect(member + ".bodyHtml", *html, JsonValue::Kind::kString);
    if (CleanUtf8(html->text)) {
      msg.bodyHtml = html->text;  // kept as given: the usual case, and no copy through UTF-16
    } else {
      msg.bodyHtml = Utf16ToUtf8(Text(member + ".bodyHtml", *html, m));
    }
    msg.hasHtml = !msg.bodyHtml.empty();
  }
  if (const JsonValue* plain = v.Find("bodyPlain")) {
    msg.bodyPlain = Text(member + ".bodyPlain", *plain, m);
    msg.hasPlain = !msg.bodyPlain.empty();
  }
  if (const JsonValue* from = v.Find("from")) {
    Expect(member + ".from", *from, JsonValue::Kind::kObject);
    msg.fromName = OptionalText(*from, member + ".from", "name", m);
    msg.fromEmail = OptionalText(*from, member + ".from", "email", m);
  }
  if (const JsonValue* recipients = v.Find("recipients")) {
    Expect(member + ".recipients", *recipients, JsonValue::Kind::kArray);
    msg.recipients.reserve(recipients->items.size());
    for (size_t i = 0; i < recipients->items.size(); ++i) {
      const std::string rm = member + ".recipients[" + std::to_string(i) + "]";
      const JsonValue& r = recipients->items[i];
      Expect(rm, r, JsonValue::Kind::kObject);
      ManifestRecipient out;
      out.name = OptionalText(r, rm, "name", m);
      out.email = OptionalText(r, rm, "email", m);
      if (const JsonValue* type = r.Find("type")) {
        Expect(rm + ".type", *type, JsonValue::Kind::kString);
        if (type->text == "to") {
          out.type = RecipientType::kTo;
        } else if (type->text == "cc") {
          out.type = RecipientType::kCc;
        } else if (type->text == "bcc") {
          out.type = RecipientType::kBcc;
        } else {
          Bad(rm + ".type", *type, "expected \"to\", \"cc\" or \"bcc\"");
        }
      }
      msg.recipients.push_back(std::move(out));
    }
  }
  if (const JsonValue* date = v.Find("date")) {
    Expect(member + ".date", *date, JsonValue::Kind::kString);
    if (!ParseIsoDate(date->text, msg.filetime)) {
      Bad(member + ".date", *date, "not a date of the form 2024-03-05T14:07:09Z");
    }
  }
  if (const JsonValue* read = v.Find("read")) {
    Expect(member + ".read", *read, JsonValue::Kind::kBool);
    msg.read = read->boolean;
  }
  if (const JsonValue* attachments = v.Find("attachments")) {
    Expect(member + ".attachments", *attachments, JsonValue::Kind::kArray);
    for (size_t i = 0; i < attachments->items.size(); ++i) {
      msg.attachments.push_back(
          ReadAttachment(attachments->items[i], member + ".attachments[" + std::to_string(i) + "]", m, depth));
    }
  }
  return msg;
}

void ReadFolder(const JsonValue& v, const std::string& member, bool isRoot, ManifestFolder& out, Manifest& m) {
  Expect(member, v, JsonValue::Kind::kObject);
  out.member = member;
  if (!isRoot) {
    const JsonValue* name = v.Find("name");
    if (!name) Bad(member, v, "the folder has no \"name\"");
    Expect(member + ".name", *name, JsonValue::Kind::kString);
    bool repaired = false;
    out.name = Utf8ToUtf16(name->text, &repaired);
    if (repaired) m.Warn("manifest: " + At(member + ".name", *name) + ": invalid UTF-8 replaced by U+FFFD");
    std::erase(out.name, u'\0');
    if (out.name.empty()) out.name = u"Folder";  // as the engine names a nameless folder
    if (out.name.size() > kMaxFolderNameLength) {
      Bad(member + ".name", *name,
          "folder name of " + std::to_string(out.name.size()) + " characters; at most " +
              std::to_string(kMaxFolderNameLength) + " are allowed");
    }
    ++m.folderCount;
  }
  if (const JsonValue* msgs = v.Find("messages")) {
    Expect(member + ".messages", *msgs, JsonValue::Kind::kArray);
    out.messages = msgs->deferredItems;
    m.messageCount += msgs->deferredItems.size();
  }
  if (const JsonValue* folders = v.Find("folders")) {
    Expect(member + ".folders", *folders, JsonValue::Kind::kArray);
    for (size_t i = 0; i < folders->items.size(); ++i) {
      out.folders.emplace_back();
      ReadFolder(folders->items[i], member + ".folders[" + std::to_string(i) + "]", false, out.folders.back(), m);
    }
  }
}

// Checks every message once, so that a bad member is refused before anything
// is written.
void CheckMessages(Manifest& m, const ManifestFolder& f) {
  for (size_t i = 0; i < f.messages.size(); ++i) {
    m.ReadMessage(f, i);
    m.ReleaseBefore(f.messages[i]);
  }
  for (const auto& sub : f.folders) CheckMessages(m, sub);
}

Manifest Parse(std::shared_ptr<Manifest::Text> text) {
  const std::string_view view = text->view();
  Manifest m;
  m.text = text;
  {
    JsonParse parse = ParseJson(view, 256, "messages", [&m](size_t at) { m.ReleaseBefore(at); });
    if (!parse.error.empty()) ThrowBadInput("manifest: not valid JSON: " + parse.error);
    const JsonValue& top = parse.value;
    Expect("(top level)", top, JsonValue::Kind::kObject);
    if (const JsonValue* mode = top.Find("compatibilityMode")) {
      Expect("compatibilityMode", *mode, JsonValue::Kind::kString);
    }
    const JsonValue* root = top.Find("root");
    if (!root) Bad("root", top, "the manifest has no \"root\" member");
    ReadFolder(*root, "root", true, m.root, m);
  }
  m.text->released = 0;
  CheckMessages(m, m.root);
  // Each message is read again when it is written; its warnings are given once.
  m.warningsClosed = true;
  m.ReleaseBefore(view.size());
  m.text->released = 0;  // the writing pass starts again at the top
  return m;
}

bool TwoDigits(const std::string& s, size_t at, int& out) {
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

bool ParseIsoDate(const std::string& s, uint64_t& filetime) {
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

void Manifest::Warn(std::string w) {
  if (warningsClosed) return;
  ++warningCount;
  if (warnings.size() < kMaxListedWarnings) warnings.push_back(std::move(w));
}

ManifestMessage Manifest::ReadMessage(const ManifestFolder& folder, size_t index) {
  const std::string member = folder.member + ".messages[" + std::to_string(index) + "]";
  JsonParse p = ParseJsonAt(text->view(), folder.messages[index]);
  if (!p.error.empty()) ThrowBadInput("manifest: not valid JSON: " + p.error);
  return ReadMessageValue(p.value, member, *this, 0);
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
  return Parse(t);
}

Manifest LoadManifest(const std::string& path) {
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
  return Parse(t);
}

}  // namespace pstw
