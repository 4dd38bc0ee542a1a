/*
 * Generates reproducible test archives as manifest files plus attachment files, and runs a writer
 * process over those manifests to build one PST. A Generator first builds a random folder tree,
 * then places every message in a folder and numbers the messages in depth-first walk order. Each
 * manifest covers one contiguous range of walk numbers and repeats the whole folder tree. A
 * message's content is derived on demand from the seed and its index, so between chunks only the
 * tree, the walk order and the running totals are kept. Attachment files are written while their
 * message is written.
 */
#include "tools/pst_writer/gen/archive_gen.h"

#include "pstformat/manifest_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "pstformat/manifest_names.h"
#include "archive/pstwrite/manifest_writer.h"
#include "platform/process.h"
#include "platform/signal_safe_time.h"

namespace pstformat::gen {

namespace {

// SplitMix64: a fast generator whose every output follows from the seed.
class Rng {
 public:
  // The whole state is one 64-bit counter, so equal seeds give equal sequences.
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Below(0) returns 0 rather than dividing by zero; otherwise the result is Next() modulo n, in
  // [0, n).
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
  // The top 53 bits divided by 2 to the 53rd give a value in [0, 1), which the share options are
  // compared against.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t s_;
};

// Seeds a fresh generator from the archive seed and a stream number, so the draws made for a
// message depend only on these two numbers and not on which messages or chunks were generated
// before it.
uint64_t Mix(uint64_t a, uint64_t b) { return Rng(a * 0x2545F4914F6CDD1Dull ^ (b + 0x632BE59BD9B4E019ull)).Next(); }

const char* const kWords[] = {
    "Angebot", "Rechnung",  "Besprechung", "Grüße",  "Straße",  "Übersicht", "会議",      "資料",
    "確認",    "お願い",    "报告",        "项目",   "预算",    "Отчёт",     "встреча",   "проект",
    "budget",  "meeting",   "report",      "draft",  "invoice", "schedule",  "quarterly", "review",
    "naïve",   "café",      "résumé",      "😀",     "🚀",      "📎",        "✓",         "Ωmega",
    "שלום",    "مرحبا",     "Ελλάδα",      "한국어", "ไทย",     "update",    "follow-up", "notes"};
const char* const kNames[] = {"Anna Müller", "Björn Øster", "山田 太郎",   "李 小龙",   "Иван Петров",
                              "José García", "Zoë Smith",   "Ali Hassan", "Kim Min-jun", "O'Brien, Pat"};
const char* const kDomains[] = {"example.org", "example.de", "example.jp", "example.com"};
const char* const kFolderNames[] = {"Posteingang", "收件箱",     "Projekte 🚀", "Archiv",  "Входящие",
                                    "受信トレイ",   "Rechnungen", "Reisen ✈",    "Clients", "Ελληνικά"};
struct AttachKind {
  const char* ext;
  const char* mime;
};
const AttachKind kKinds[] = {{"pdf", "application/pdf"}, {"jpg", "image/jpeg"}, {"png", "image/png"},
                             {"csv", "text/csv"},        {"docx", "application/vnd.openxmlformats-officedocument"},
                             {"bin", ""}};

// Picks uniformly; N comes from the array's type, so adding an entry needs no count kept
// elsewhere.
template <size_t N>
const char* Pick(Rng& r, const char* const (&list)[N]) {
  return list[r.Below(N)];
}

std::string Words(Rng& r, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += Pick(r, kWords);
  }
  return s;
}

// Keeps only the ASCII letters of the name, lowercased by setting the 0x20 bit. The bytes of
// non-ASCII characters are dropped, so "Anna Müller" gives "annamller" and "O'Brien, Pat" gives
// "obrienpat". A name with no ASCII letter, like "山田 太郎", gets "user" and a number drawn from r
// instead.
std::string Address(const std::string& name, Rng& r) {
  std::string local;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) local += static_cast<char>(c | 0x20);
  }
  if (local.empty()) local = "user" + std::to_string(r.Below(1000));
  return local + "@" + Pick(r, kDomains);
}

// One raw property the generator writes; a named one carries its property
// set and its number or name.
struct GenProp {
  uint32_t tag = 0;
  std::string data;
  std::string guid;
  // When set, the named property is given by `lid` within the set `guid`; otherwise it is given by
  // `name`. A raw property leaves guid empty.
  bool hasLid = false;
  uint32_t lid = 0;
  std::string name;
};
using GenProps = std::vector<GenProp>;

struct Attachment {
  std::string name, mime, cid;
  size_t size = 0;
  uint64_t contentSeed = 0;
  GenProps props;
};

struct Message {
  std::string subject, body, fromName, fromEmail, date;
  bool html = false, read = true;
  struct Recipient {
    std::string name, email;
    tovrin::ManifestRecipientType type;
    GenProps props;
  };
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
  GenProps props;
};

// Writes the low `bytes` bytes of v, least significant first, and drops the higher ones, so
// Le(0x1234, 1) is the single byte 0x34.
std::string Le(uint64_t v, size_t bytes) {
  std::string s;
  for (size_t i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Each byte becomes a 16-bit little-endian unit with a zero high byte, which matches UTF-16LE only
// for ASCII input: "ab" gives a, 0, b, 0.
std::string Utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

GenProp RawProp(uint32_t tag, std::string value) { return {tag, std::move(value), {}, false, 0, {}}; }

// The property sets of the named properties the generator writes.
constexpr const char* kPsetCommon = "00062008-0000-0000-c000-000000000046";
constexpr const char* kPsetAddress = "00062004-0000-0000-c000-000000000046";
constexpr const char* kPsetAppointment = "00062002-0000-0000-c000-000000000046";
constexpr const char* kPsetTask = "00062003-0000-0000-c000-000000000046";
constexpr const char* kPsPublicStrings = "00020329-0000-0000-c000-000000000046";
constexpr const char* kPsInternetHeaders = "00020386-0000-0000-c000-000000000046";

GenProp LidProp(uint32_t tag, std::string value, const char* guid, uint32_t lid) {
  return {tag, std::move(value), guid, true, lid, {}};
}
GenProp NamedProp(uint32_t tag, std::string value, const char* guid, std::string name) {
  return {tag, std::move(value), guid, false, 0, std::move(name)};
}

// A multi-valued text value as stored: a count, an offset per value, the
// UTF-16LE values.
std::string MultiText(const std::vector<std::string>& values) {
  // Offsets count from the start of the value, past the count and one four-byte offset per value.
  // For {"Rot", "Projekt 0"}, the first value starts at 4 + 8 = 12 and the second at 12 + 6 = 18.
  std::string head = Le(values.size(), 4), body;
  size_t at = 4 + 4 * values.size();
  for (const auto& v : values) {
    head += Le(at + body.size(), 4);
    body += Utf16(v);
  }
  return head + body;
}

// The "props" member of the object being written; nothing when empty.
void WriteProps(tovrin::ManifestWriter& out, const GenProps& props) {
  // An empty list writes no props member at all, rather than an empty array.
  if (props.empty()) return;
  out.BeginProps();
  for (const GenProp& p : props) {
    tovrin::ManifestWriter::Prop w;
    w.tag = p.tag;
    w.data = p.data;
    w.guid = p.guid;
    w.hasLid = p.hasLid;
    w.lid = p.lid;
    w.name = p.name;
    out.WriteProp(w);
  }
  out.EndArray();
}

// For a four-digit year the result is exactly 20 characters, with the units digit of the seconds
// at index 18. Content relies on both when it changes a near copy's date.
std::string IsoDate(uint64_t unixSeconds) {
  const platform::CivilTime t = platform::CivilFromSeconds(static_cast<int64_t>(unixSeconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

class Generator {
 public:
  Generator(const GenOptions& o, const std::string& dir) : o_(o), dir_(dir) {}

  GenResult Run() {
    std::filesystem::create_directories(dir_ + "/att");
    MakeFolders();
    AssignMessages();
    // A chunk of 0 means one manifest for all messages; the max with 1 keeps the step above 0 when
    // there are no messages.
    const size_t chunk = o_.chunk ? o_.chunk : std::max<size_t>(1, o_.messages);
    size_t index = 0;
    // `index == 0` makes the loop run once even with no messages, so there is always one manifest.
    // With 4500 messages and a chunk of 2000, the starts are 0, 2000 and 4000: three manifests,
    // the last covering 4000 to 4500.
    for (size_t start = 0; start < o_.messages || index == 0; start += chunk, ++index) {
      char name[32];
      std::snprintf(name, sizeof name, "/manifest_%03zu.json", index);
      // This manifest's file list must exist before WriteManifest runs, because
      // WriteAttachmentFile appends to the last entry.
      result_.files.emplace_back();
      WriteManifest(dir_ + name, start, std::min(o_.messages, start + chunk));
      result_.manifests.push_back(dir_ + name);
      if (o_.messages == 0) break;
    }
    result_.messages = o_.messages;
    return result_;
  }

 private:
  struct Folder {
    std::string name;
    std::vector<size_t> children;
    int depth = 0;
    size_t first = 0, end = 0;  // its messages' numbers in walk order
  };

  // Entry 0 is the mail root, so folder k of the options sits at index k + 1. The first two
  // folders go under the root. Each later one goes under a randomly drawn folder, or under the
  // root when that folder is already 4 deep, which keeps the depth at most 4.
  void MakeFolders() {
    Rng r(Mix(o_.seed, 0xF01D));
    folders_.push_back({"", {}, 0, 0, 0});  // the mail root
    for (size_t k = 0; k < o_.folders; ++k) {
      size_t parent = 0;
      if (k >= 2) {
        parent = r.Below(folders_.size());
        if (folders_[parent].depth >= 4) parent = 0;
      }
      // Names cycle through the list, and past its end a number keeps them apart, so folder 10
      // becomes "Posteingang 10".
      std::string name = std::string(kFolderNames[k % std::size(kFolderNames)]);
      if (k >= std::size(kFolderNames)) name += " " + std::to_string(k);
      // Two siblings of the same name: the writer must keep them apart.
      if (k == 3) {
        // folders_[2] is the folder made at k == 1, a child of the root, so with 4 or more folders
        // the root has two children of the same name. The parent drawn above is discarded, but its
        // draw still advanced r.
        parent = 0;
        name = folders_[2].name;
      }
      folders_.push_back({name, {}, folders_[parent].depth + 1, 0, 0});
      folders_[parent].children.push_back(folders_.size() - 1);
    }
  }

  // Numbers messages in the engine's walk order (the mail root's own first,
  // then the folders depth-first), so that chunks cut the same sequence.
  void AssignMessages() {
    // Roughly one message in 20 goes to the mail root and the rest spread uniformly over the other
    // folders.
    std::vector<std::vector<size_t>> byFolder(folders_.size());
    for (size_t i = 0; i < o_.messages; ++i) {
      Rng r(Mix(o_.seed, i * 2 + 1));
      size_t f = r.Below(20) == 0 ? 0 : 1 + r.Below(folders_.size() - 1 ? folders_.size() - 1 : 1);
      // With only the root, the line above yields 1, the index of no folder, so f is replaced by
      // 0.
      if (folders_.size() == 1) f = 0;
      byFolder[f].push_back(i);
    }
    Walk(0, byFolder);
  }
  // A pre-order walk: a folder's own messages get one contiguous run of walk numbers, [first,
  // end), before its children's runs. A chunk's range therefore cuts each folder's messages into
  // one contiguous slice.
  void Walk(size_t f, const std::vector<std::vector<size_t>>& byFolder) {
    folders_[f].first = order_.size();
    order_.insert(order_.end(), byFolder[f].begin(), byFolder[f].end());
    folders_[f].end = order_.size();
    for (size_t c : folders_[f].children) Walk(c, byFolder);
  }

  // The content of message `i` before duplication decides anything.
  Message Original(size_t i) {
    // Every value below comes from r in a fixed order. Adding or reordering a draw changes all
    // later values, and with them the archive a given seed makes.
    Rng r(Mix(o_.seed, i * 2 + 2));
    Message m;
    // The trailing index makes every original's subject unique; one in five gets a reply prefix.
    m.subject = (r.Below(5) == 0 ? "RE: " : "") + Words(r, 3 + r.Below(5)) + " #" + std::to_string(i);
    std::string text;
    const size_t sentences = 2 + r.Below(7);
    for (size_t s = 0; s < sentences; ++s) text += Words(r, 5 + r.Below(10)) + ".\n";
    m.html = r.Below(2) == 0;
    m.body = m.html ? "<html><body><p>" + text + "</p></body></html>" : text;
    m.fromName = Pick(r, kNames);
    m.fromEmail = Address(m.fromName, r);
    const tovrin::ManifestRecipientType types[] = {tovrin::ManifestRecipientType::kTo,
                                                   tovrin::ManifestRecipientType::kCc,
                                                   tovrin::ManifestRecipientType::kBcc};
    // To gets 1 to 4 recipients, Cc 0 to 2, and Bcc 0 or 1.
    const size_t counts[] = {1 + r.Below(4), r.Below(3), r.Below(2)};
    for (size_t t = 0; t < 3; ++t) {
      for (size_t k = 0; k < counts[t]; ++k) {
        std::string name = Pick(r, kNames);
        m.recipients.push_back({name, Address(name, r), types[t], {}});
      }
    }
    const uint64_t from2015 = 1420070400;
    m.date = IsoDate(from2015 + r.Next() % (10ull * 365 * 86400));
    m.read = r.Below(10) < 7;
    if (r.Unit() < o_.attachmentShare) {
      const size_t n = 1 + r.Below(3);
      for (size_t a = 0; a < n; ++a) {
        const AttachKind& kind = kKinds[r.Below(std::size(kKinds))];
        Attachment att;
        att.name = Words(r, 1 + r.Below(2)) + " " + std::to_string(a + 1) + "." + kind.ext;
        att.mime = kind.mime;
        // Only image kinds (mime starting with 'i') can get a content id, half of the time. It is
        // built from the message index and attachment index, so no two attachments share one.
        if (kind.mime[0] == 'i' && r.Below(2) == 0) att.cid = "img" + std::to_string(i) + "_" + std::to_string(a);
        const size_t mean = std::max<size_t>(1, o_.attachmentSize);
        // The size is drawn from [mean/2, mean/2 + mean], so 20000 gives 10000 to 30000. With
        // attachmentSize 0 the mean is 1, and a drawn 0 is raised to 1 below.
        att.size = mean / 2 + r.Below(mean + 1);
        if (att.size == 0) att.size = 1;
        // The content seed depends only on the seed, the message and the attachment's position, so
        // a copy of the message writes the same bytes.
        att.contentSeed = Mix(o_.seed, i * 16 + a + 0xA77);
        m.attachments.push_back(att);
      }
    }
    // Runs last because it fills the props of the recipients and attachments already made.
    if (r.Unit() < o_.rawShare) AddRawProps(m, i, r);
    return m;
  }

  // Raw properties of message `i`: its class (every eighth an e-mail),
  // values of many types, and named properties, some of whose names first
  // appear with later messages (so later chunks add names to the map).
  void AddRawProps(Message& m, size_t i, Rng& r) {
    static const char* const kClasses[] = {"IPM.Note",      "IPM.Contact",    "IPM.Appointment",
                                           "IPM.DistList",  "IPM.Task",       "IPM.StickyNote",
                                           "IPM.Activity",  "REPORT.IPM.Note.NDR"};
    const std::string cls = kClasses[r.Below(std::size(kClasses))];
    const uint64_t when = 0x01D0000000000000ull + r.Next() % 0x0010000000000000ull;
    GenProps& p = m.props;
    p.clear();
    p.push_back(RawProp(0x001A001F, Utf16(cls)));
    p.push_back(RawProp(0x00170003, Le(r.Below(3), 4)));                 // importance
    p.push_back(RawProp(0x00390040, Le(when, 8)));                       // sent
    p.push_back(RawProp(0x00710102, Le(r.Next(), 8) + Le(r.Next(), 8) + Le(r.Next(), 6)));  // conversation index
    p.push_back(RawProp(0x007D001F, Utf16("Received: from mx" + std::to_string(i % 7) + ".example.org\r\n")));
    p.push_back(RawProp(0x10900003, Le(2, 4)));                          // follow-up flag status
    p.push_back(RawProp(0x0E060040, Le(when + 600000000ull, 8)));
    p.push_back(LidProp(0x85100003, Le(r.Next() & 0xFFFF, 4), kPsetCommon, 0x8510));
    p.push_back(NamedProp(0x8000101F, MultiText({"Rot", "Projekt " + std::to_string(i % 5)}), kPsPublicStrings,
                          "Keywords"));
    // A new name every 25 messages, so that later chunks bring names of their own.
    p.push_back(NamedProp(0x8001001F, Utf16("Mailer " + std::to_string(i / 25)), kPsInternetHeaders,
                          "x-mailer-" + std::to_string(i / 25)));
    if (cls == "IPM.Contact" || cls == "IPM.DistList") {
      p.push_back(LidProp(0x8083001F, Utf16(m.fromEmail), kPsetAddress, 0x8083));
      p.push_back(LidProp(0x8084001F, Utf16(m.fromName), kPsetAddress, 0x8084));
    }
    if (cls == "IPM.Appointment") {
      p.push_back(LidProp(0x820D0040, Le(when, 8), kPsetAppointment, 0x820D));
      p.push_back(LidProp(0x820E0040, Le(when + 36000000000ull, 8), kPsetAppointment, 0x820E));
      p.push_back(LidProp(0x8208001F, Utf16("Raum " + std::to_string(i % 9)), kPsetAppointment, 0x8208));
    }
    if (cls == "IPM.Task") {
      p.push_back(LidProp(0x81010003, Le(r.Below(3), 4), kPsetTask, 0x8101));
      p.push_back(LidProp(0x81020005, Le(0x3FE0000000000000ull, 8), kPsetTask, 0x8102));
    }
    // Replaces each recipient's and attachment's property list with the same kinds of property,
    // with values drawn per item.
    for (auto& rec : m.recipients) {
      rec.props = {RawProp(0x0FFF0102, std::string(4, '\0') + Le(r.Next(), 8) + Le(r.Next(), 8)),
                   RawProp(0x3A40000B, Le(r.Below(2), 1)), RawProp(0x5FF60003, Le(r.Below(1000), 4))};
    }
    for (auto& a : m.attachments) {
      a.props = {RawProp(0x370A0102, Le(0x0A01030203EA2A86ull, 8)), RawProp(0x3716001F, Utf16("attachment")),
                 RawProp(0x7FFE000B, Le(0, 1))};
    }
  }

  // Message `i` as the archive holds it: an original, or a copy of an earlier
  // message, exact or with a changed body and date. A near copy's body names
  // `i`, so that two near copies of one message never repeat each other
  // exactly: the archive then holds exactly as many exact copies as counted.
  Message Content(size_t i, int* kind) {
    // u is drawn once and compared against cumulative shares. With 0.1 and 0.1, u = 0.05 gives an
    // exact copy, 0.15 a near copy, and 0.5 an original. Message 0 is always an original.
    Rng r(Mix(o_.seed, i * 2 + 3));
    const double u = r.Unit();
    *kind = 0;
    if (i > 0 && u < o_.exactDuplicates) {
      int inner;
      *kind = 1;
      // The source is any earlier index and may itself be a copy. The recursion ends because the
      // index strictly falls, reaching an original at 0 at the latest. *kind reports only this
      // message's own step.
      return Content(r.Below(i), &inner);
    }
    if (i > 0 && u < o_.exactDuplicates + o_.nearDuplicates) {
      int inner;
      Message m = Content(r.Below(i), &inner);
      *kind = 2;
      const std::string copy = std::to_string(i);
      m.body += m.html ? "<p>-- " + copy + "</p>" : "\n-- \nSent from my phone (" + copy + ")\n";
      // Adds 1 to 8, modulo 10, to the units digit of the seconds, so that digit always changes:
      // '7' with a draw of 2 becomes '0'.
      if (m.date.size() == 20) m.date[18] = static_cast<char>('0' + (m.date[18] - '0' + 1 + r.Below(8)) % 10);
      return m;
    }
    return Original(i);
  }

  // Fills 64 KiB blocks with generator output, eight bytes per draw, with the last draw cut short
  // when the size is not a multiple of eight. The bytes depend only on contentSeed and size.
  // Stream failure is checked once, after all writes.
  void WriteAttachmentFile(const std::string& path, const Attachment& a) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Rng r(a.contentSeed);
    std::vector<char> block(1 << 16);
    size_t left = a.size;
    while (left > 0) {
      const size_t n = std::min(left, block.size());
      for (size_t k = 0; k < n; k += 8) {
        uint64_t v = r.Next();
        std::memcpy(block.data() + k, &v, std::min<size_t>(8, n - k));
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
    result_.files.back().push_back(path);
    ++result_.attachments;
    result_.attachmentBytes += a.size;
  }

  void WriteMessage(tovrin::ManifestWriter& out, size_t number) {
    int kind = 0;
    // `number` is a walk number; order_ turns it into the message index from which the content is
    // derived.
    const Message m = Content(order_[number], &kind);
    if (kind == 1) ++result_.exactDuplicates;
    if (kind == 2) ++result_.nearDuplicates;
    if (!m.props.empty()) ++result_.rawMessages;
    out.BeginMessage(m.subject);
    if (m.html) {
      out.BodyHtml(m.body);
    } else {
      out.BodyPlain(m.body);
    }
    out.From(m.fromName, m.fromEmail);
    out.BeginRecipients();
    for (const Message::Recipient& r : m.recipients) {
      out.BeginRecipient(r.name, r.email, r.type);
      WriteProps(out, r.props);
      out.EndObject();
    }
    out.EndArray();
    out.Date(m.date);
    out.Read(m.read);
    out.BeginAttachments();
    for (size_t a = 0; a < m.attachments.size(); ++a) {
      char file[40];
      // File names use the walk number, which is unique across all chunks, so each copy of a
      // message gets a file of its own.
      std::snprintf(file, sizeof file, "/att/m%05zu_a%03zu.bin", number, a + 1);
      const std::string path = dir_ + file;
      WriteAttachmentFile(path, m.attachments[a]);
      out.BeginFileAttachment(path, m.attachments[a].name, m.attachments[a].cid, m.attachments[a].mime);
      WriteProps(out, m.attachments[a].props);
      out.EndObject();
    }
    out.EndArray();
    WriteProps(out, m.props);
    out.EndMessage();
  }

  // Any raw share above 0 turns on folder extras, associated items and store properties,
  // regardless of how many messages draw raw properties.
  bool Rich() const { return o_.rawShare > 0; }

  // A folder's source node id and raw properties (its container class and
  // comment), the same in every chunk.
  void WriteFolderExtras(tovrin::ManifestWriter& out, size_t f) {
    static const char* const kContainers[] = {"IPF.Note", "IPF.Contact", "IPF.Appointment", "IPF.Task",
                                              "IPF.StickyNote", "IPF.Journal"};
    // The id depends only on f, so every chunk names a folder by the same id: 0x8042 for the root
    // and 0x8062 for folder 1.
    out.FolderNid(static_cast<uint32_t>(0x8022 + 32 * (f + 1)));
    WriteProps(out, {RawProp(0x3613001F, Utf16(kContainers[f % std::size(kContainers)])),
                     RawProp(0x3004001F, Utf16("Ordner " + std::to_string(f))),
                     LidProp(0x85200003, Le(f, 4), kPsetCommon, 0x8520)});
  }
  // A folder's associated item (a view), in the first chunk only: like a
  // message, it is written once.
  void WriteAssociated(tovrin::ManifestWriter& out, size_t f, bool firstChunk) {
    // The associated array is written in every chunk but is empty after the first, so the item is
    // written once.
    out.BeginAssociated();
    if (firstChunk) {
      out.BeginMessage("View " + std::to_string(f));
      WriteProps(out, {RawProp(0x001A001F, Utf16("IPM.Microsoft.FolderDesign.NamedView")),
                       RawProp(0x7003000B, Le(1, 1)), RawProp(0x70040102, Le(f, 8)),
                       RawProp(0x7006001F, Utf16("Ansicht " + std::to_string(f)))});
      out.EndMessage();
      ++result_.associated;
    }
    out.EndArray();
  }

  // Every chunk writes the whole tree, including folders with no messages in its range. A folder
  // holding walk numbers 1800 to 2300 gets 1800 to 1999 in the chunk starting at 0 and 2000 to
  // 2299 in the next.
  void WriteFolder(std::ofstream& file, tovrin::ManifestWriter& out, size_t f, size_t start, size_t end) {
    if (f != 0) {
      out.BeginFolder(folders_[f].name);
    } else {
      out.BeginRoot();
    }
    if (Rich()) {
      WriteFolderExtras(out, f);
      WriteAssociated(out, f, start == 0);
    }
    out.BeginMessages();
    for (size_t n = std::max(start, folders_[f].first); n < std::min(end, folders_[f].end); ++n) {
      WriteMessage(out, n);
      // Moves the pending text to the file once it exceeds 1 MiB, so a large manifest is never
      // held whole in memory.
      if (out.Pending() > (1 << 20)) Flush(file, out);
    }
    out.EndArray();
    out.BeginFolders();
    for (size_t c : folders_[f].children) WriteFolder(file, out, c, start, end);
    out.EndArray();
    out.EndFolder();
  }

  void Flush(std::ofstream& file, tovrin::ManifestWriter& out) {
    const std::string text = out.Take();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    result_.manifestBytes += text.size();
  }

  void WriteManifest(const std::string& path, size_t start, size_t end) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    tovrin::ManifestWriter out;
    out.BeginManifest();
    WriteFolder(file, out, 0, start, end);
    // Store properties follow the root folder.
    if (Rich()) {
      out.BeginStore();
      WriteProps(out, {RawProp(0x3001001F, Utf16("Archiv")), RawProp(0x67FF0003, Le(0, 4)),
                       RawProp(0x6633000B, Le(1, 1))});
      out.EndStore();
    }
    out.EndManifest();
    // This last flush writes whatever is still pending, including the manifest's closing.
    Flush(file, out);
    // Closing before the check lets a failure while the file buffer drains show in the stream
    // state.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
  }

  GenOptions o_;
  std::string dir_;
  std::vector<Folder> folders_;
  std::vector<size_t> order_;  // message index by walk number
  GenResult result_;
};

}  // namespace

// Each call uses a fresh Generator, so no state carries from one archive to the next.
GenResult GenerateArchive(const GenOptions& options, const std::string& dir) { return Generator(options, dir).Run(); }

std::string BuildWithWriter(const std::string& writer, const std::string& seedPst,
                            const std::vector<std::string>& manifests, const std::string& out,
                            const std::function<void(const std::string&)>& afterRun) {
  // Run 0 writes `out` directly from seedPst. Each later run takes `out` as its seed and writes
  // `next`, which then becomes `out`.
  const std::string next = out + ".next.pst";
  for (size_t k = 0; k < manifests.size(); ++k) {
    const std::string target = k == 0 ? out : next;
    std::error_code ec;
    // Removes any leftover so that the equivalence test below sees only what this run made; ec
    // keeps a missing file from throwing.
    std::filesystem::remove(next, ec);
    // As the engine runs it: a later run extends the output so far in place.
    platform::ProcessOptions options;
    // The variable named by kTakeOverSeedEnv is set to 0 on the first run and to 1 on every later
    // one.
    options.extraEnvironment.push_back(std::string(tovrin::manifest::kTakeOverSeedEnv) + (k > 0 ? "=1" : "=0"));
    platform::ProcessResult r = platform::RunProcess(
        {writer, "--manifest", manifests[k], "--seed", k == 0 ? seedPst : out, "--out", target}, options);
    if (!r.started) return "cannot start " + writer + ": " + r.startError;
    if (r.exitCode != 0) {
      return "pst_writer exited with code " + std::to_string(r.exitCode) + " on " + manifests[k] + ": " + r.output;
    }
    // When the writer extended `out` in place, `next` names the same file, so only that name is
    // removed. Otherwise the new file replaces `out` by rename.
    if (k > 0 && std::filesystem::equivalent(next, out, ec)) {
      std::filesystem::remove(next, ec);  // the link to the extended output
    } else if (k > 0) {
      std::filesystem::rename(next, out, ec);
      if (ec) return "cannot rename " + next + ": " + ec.message();
    }
    // Called only after a run succeeded and its result sits at `out`.
    if (afterRun) afterRun(manifests[k]);
  }
  return {};
}

}  // namespace pstformat::gen
