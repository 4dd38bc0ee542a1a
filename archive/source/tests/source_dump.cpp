/*
 * Writes a transcript of what an archive source reads, one line per fact, and compares two
 * transcripts. Dump covers the orphan count, the store and the root folder. Folder recurses
 * through sub-folders and passes each message or associated item to Message, which calls Item for
 * entries and typed values, then writes recipients and attachments and recurses into attached
 * messages. Line dereferences out_, so Dump or DumpMessage must run first; indent_ grows by two
 * spaces per nesting level and each block shrinks it back. The shared unreadable_ set and
 * unlisted_ make two sources' dumps write unreadable items and unlistable folder lists
 * identically.
 */
#include "archive/source/tests/source_dump.h"

#include <cstdio>

namespace sourcetest {

using tovrin::AttachmentKind;
using tovrin::Got;
using tovrin::SourceItem;
using tovrin::SourceItemPtr;

// FNV-1a over the bytes, written as the size, a colon and 16 hex digits, so 3 bytes give "3:" and
// then the hash; equal lines stand for equal bytes.
std::string Hash(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "%zu:%016llx", size, static_cast<unsigned long long>(h));
  return text;
}

namespace {

// No padding: 255 gives "0xff".
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// "ok <hash>" for a text, "-" for none, "none" for a failure.
std::string Text(Got got, const std::string& text) {
  if (got == Got::kNone) return "-";
  if (got == Got::kFailed) return "none";
  return "ok " + Hash(text.data(), text.size());
}

// A line counts as a failed read when a mark appears anywhere in it. So a values line with a
// single "-", "[-]" or "<->" counts as a failure as a whole, as does a count of -1.
bool IsFailure(const std::string& line) {
  for (const char* mark : {"none", "unreadable", "not listed", "no known type", " -", "[-]", "<->", "size 0", ": -1"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// i is the number of equal leading lines. The text shows up to four lines of shared context before
// i, then up to four lines of each side from i on. If one transcript is a prefix of the other, its
// side is empty.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  std::string text = "at line " + std::to_string(i) + "\n";
  for (size_t k = i >= 4 ? i - 4 : 0; k < i; ++k) text += "    " + a[k] + "\n";
  text += "first:\n";
  for (size_t k = i; k < std::min(a.size(), i + 4); ++k) text += "  > " + a[k] + "\n";
  text += "second:\n";
  for (size_t k = i; k < std::min(b.size(), i + 4); ++k) text += "  < " + b[k] + "\n";
  return text;
}

// Greedy in-order match: each readable line of theirs is sought in ours from just past the
// previous match, and extra lines in ours are skipped. For theirs {A, "x: none", B} and ours {A,
// C, B}: A matches at 0, the failure is skipped, B matches at 2, and the result is empty.
std::string MissingFromOurs(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  size_t at = 0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (IsFailure(theirs[i])) continue;
    size_t k = at;
    while (k < ours.size() && ours[k] != theirs[i]) ++k;
    if (k == ours.size()) return "line " + std::to_string(i) + " not read by ours: " + theirs[i];
    at = k + 1;
  }
  return {};
}

// A failed set or entry gets its own line and the loop goes on, so the facts after it still line
// up. An entry shows its data hash, or only its declared size when the data cannot be read.
void SourceDumper::Sets(SourceItem& item) {
  int sets = 0;
  if (item.RecordSetCount(sets) != Got::kValue) {
    Line("record sets: none");
    return;
  }
  Line("record sets: " + std::to_string(sets));
  for (int s = 0; s < sets; ++s) {
    int entries = 0;
    if (item.EntryCount(s, entries) != Got::kValue) {
      Line(" set " + std::to_string(s) + ": unreadable");
      continue;
    }
    Line(" set " + std::to_string(s) + ": " + std::to_string(entries) + " entries");
    for (int e = 0; e < entries; ++e) {
      tovrin::SourceEntry entry;
      if (item.Entry(s, e, entry) != Got::kValue) {
        Line("  entry unreadable");
        continue;
      }
      std::string line = "  " + Hex(entry.entryType) + "/" + Hex(entry.valueType);
      std::string data;
      line += item.EntryData(s, e, data) == Got::kValue ? " " + Hash(data.data(), data.size())
                                                        : " size " + std::to_string(entry.size);
      if (entry.named) {
        // Named entries add "n" or "s", the hash of the 16-byte GUID, and then the number in hex
        // or the hash of the name text.
        line += " named " + std::string(entry.name.numeric ? "n " : "s ") + Hash(entry.name.guid, 16) + " " +
                (entry.name.numeric ? Hex(entry.name.number) : "ok " + Hash(entry.name.text.data(), entry.name.text.size()));
      }
      Line(line);
    }
  }
}

// Returns false after writing one line when the identifier is known, a shared set is present, and
// the type fails or the id is already in the set. The first dump adds the ids it cannot type. A
// second dump sharing the set then writes those items the same way even where it can read them.
bool SourceDumper::Item(SourceItem& item) {
  uint8_t type = 0;
  const Got typed = item.Type(type);
  uint32_t id = 0;
  const bool known = item.Identifier(id) == Got::kValue;
  if (known && unreadable_ != nullptr && (typed != Got::kValue || unreadable_->contains(id))) {
    if (typed != Got::kValue) unreadable_->insert(id);
    Line("item of no known type");
    return false;
  }
  Line("type " + (typed == Got::kValue ? std::to_string(type) : std::string("none")));
  Sets(item);
  std::string line = "values:";
  // Fixed entry types, read from record set 0 only; a failed read shows "-".
  for (uint32_t entryType : {0x0E07u, 0x0E08u, 0x3FFDu, 0x0017u, 0x3705u, 0x0C15u}) {
    uint32_t v = 0;
    line += " " + (item.Value32(0, entryType, v) == Got::kValue ? Hex(v) : "-");
  }
  for (uint32_t entryType : {0x0E06u, 0x3007u, 0x0039u}) {
    uint64_t v = 0;
    line += " " + (item.Filetime(0, entryType, v) == Got::kValue ? Hex(v) : "-");
  }
  for (uint32_t entryType : {0x0037u, 0x001Au, 0x3001u, 0x0C1Fu, 0x3704u}) {
    std::string text;
    line += " [" + Text(item.String(0, entryType, text), text) + "]";
  }
  for (uint32_t entryType : {0x0FFFu, 0x0071u, 0x300Bu}) {
    size_t size = 0;
    std::vector<uint8_t> data;
    std::string got = "-";
    // The size is asked for first: zero gives "empty" without reading the data.
    if (item.BinarySize(0, entryType, size) == Got::kValue) {
      got = size == 0                                           ? "empty"
            : item.Binary(0, entryType, data) == Got::kValue ? Hash(data.data(), data.size())
                                                              : "unreadable";
    }
    line += " <" + got + ">";
  }
  Line(line);
  return true;
}

void SourceDumper::Message(SourceItem& message, int depth) {
  // Depth above 8 stops after the item lines, which bounds recursion through attached messages.
  if (!Item(message) || depth > 8) return;
  std::string line = "message:";
  for (uint32_t entryType : {0x0037u, 0x0C1Au, 0x0E04u, 0x007Du}) {
    std::string text;
    line += " [" + Text(message.MessageString(entryType, text), text) + "]";
  }
  std::string plain, html;
  const Got plainGot = message.PlainBody(plain);
  const Got htmlGot = message.HtmlBody(html);
  Line(line + " plain [" + Text(plainGot, plain) + "] html [" + Text(htmlGot, html) + "]");

  SourceItemPtr recipients;
  if (message.Recipients(recipients) == Got::kValue) {
    Line("recipients:");
    indent_ += "  ";
    Sets(*recipients);
    indent_.resize(indent_.size() - 2);
  } else {
    Line("recipients: none");
  }

  int count = 0;
  // A failed count is written as -1, and the loop then does nothing.
  if (message.AttachmentCount(count) != Got::kValue) count = -1;
  Line("attachments: " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    SourceItemPtr attachment;
    if (message.Attachment(i, attachment) != Got::kValue) {
      Line(" attachment unreadable");
      continue;
    }
    indent_ += "  ";
    Item(*attachment);
    AttachmentKind kind = AttachmentKind::kUnknown;
    const bool typed = attachment->AttachmentType(kind) == Got::kValue;
    uint64_t size = 0;
    std::string data = "-";
    // kind stays kUnknown when the type read fails, so the data is still read. The hash covers
    // only the bytes received before ReadData returned zero or less, so a short read shows a
    // smaller size.
    if (kind != AttachmentKind::kMessage && attachment->DataSize(size) == Got::kValue) {
      std::vector<uint8_t> bytes(size);
      size_t got = 0;
      while (got < size) {
        const ssize_t n = attachment->ReadData(bytes.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data = Hash(bytes.data(), got);
    }
    // The kind is written as its character value.
    Line("attachment type " + (typed ? std::string(1, static_cast<char>(kind)) : std::string("-")) + " data " + data);
    if (typed && kind == AttachmentKind::kMessage) {
      SourceItemPtr inner;
      if (attachment->AttachedMessage(inner) == Got::kValue) {
        Line("attached message:");
        indent_ += "  ";
        Message(*inner, depth + 1);
        indent_.resize(indent_.size() - 2);
      } else {
        Line("attached message: none");
      }
    }
    indent_.resize(indent_.size() - 2);
  }
}

void SourceDumper::Folder(SourceItem& folder, int depth) {
  std::string name;
  Line("folder [" + Text(folder.FolderName(name), name) + "]");
  Item(folder);
  using List = SourceItem::List;
  int subItems = 0;
  std::string ids;
  // An unreadable child, or one without an identifier, shows as "?" and keeps its place in the
  // list.
  if (folder.Count(List::kSubItems, subItems) == Got::kValue) {
    for (int i = 0; i < subItems; ++i) {
      SourceItemPtr sub;
      uint32_t id = 0;
      ids += folder.Child(List::kSubItems, i, sub) == Got::kValue && sub->Identifier(id) == Got::kValue
                 ? " " + Hex(id)
                 : std::string(" ?");
    }
  } else {
    subItems = -1;
  }
  Line("sub-items: " + std::to_string(subItems) + ids);
  // Past depth 30, the sub-item line is still written but the lists are not.
  if (depth > 30) return;
  const std::pair<const char*, List> lists[] = {
      {"sub-folders", List::kSubFolders}, {"messages", List::kMessages}, {"associated", List::kAssociated}};
  uint32_t folderId = 0;
  folder.Identifier(folderId);
  for (const auto& [what, list] : lists) {
    int count = 0;
    if (folder.Count(list, count) != Got::kValue) count = -1;
    const bool associated = list == List::kAssociated;
    // The first letters 's', 'm' and 'a' tell the three lists apart. Folder 0x122's messages give
    // (0x122 << 8) | 'm'.
    const uint64_t listKey = (static_cast<uint64_t>(folderId) << 8) | static_cast<uint8_t>(what[0]);
    // Recorded only when this dumper shares a set. The caller can copy Unlisted() into another
    // dumper so that it writes "not listed" there too.
    if (unreadable_ != nullptr && count == -1 && !associated) unlisted_.insert(listKey);
    if (unlisted_.contains(listKey)) {
      Line(std::string(what) + ": not listed");
      continue;
    }
    // libpff fails to count the associated contents of some folders that
    // have none, and does not read some it lists: only the associated items
    // a source can read are compared.
    if (count == -1 && associated) count = 0;
    std::vector<SourceItemPtr> items;
    for (int i = 0; i < count; ++i) {
      SourceItemPtr sub;
      if (folder.Child(list, i, sub) != Got::kValue) {
        // An unreadable ordinary child is kept as a null so that it prints as " unreadable" in
        // place. An unreadable associated child is dropped, so the count written for that list is
        // the number it read.
        if (!associated) items.push_back(nullptr);
        continue;
      }
      items.push_back(std::move(sub));
    }
    Line(std::string(what) + ": " + std::to_string(count < 0 ? count : static_cast<int>(items.size())));
    for (auto& sub : items) {
      if (!sub) {
        Line(" unreadable");
        continue;
      }
      indent_ += "  ";
      if (list == List::kSubFolders) {
        Folder(*sub, depth + 1);
      } else {
        Message(*sub, 0);
      }
      indent_.resize(indent_.size() - 2);
    }
  }
}

// Clears out and points out_ at it before the first Line.
void SourceDumper::Dump(tovrin::ArchiveSource& source, std::vector<std::string>& out) {
  out_ = &out;
  out.clear();
  int orphans = 0;
  Line("orphan items: " +
       (source.OrphanCount(orphans) == Got::kValue ? std::to_string(orphans) : std::string("not counted")));
  SourceItemPtr store;
  if (source.MessageStore(store) == Got::kValue) {
    Line("store:");
    Item(*store);
  }
  SourceItemPtr root;
  if (source.RootFolder(root) == Got::kValue) {
    Folder(*root, 0);
  } else {
    Line("root folder: none");
  }
}

// Writes one message at depth 0 into a cleared out.
void SourceDumper::DumpMessage(SourceItem& message, std::vector<std::string>& out) {
  out_ = &out;
  out.clear();
  Message(message, 0);
}

}  // namespace sourcetest
