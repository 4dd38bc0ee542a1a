#include "archive/tests/source_tree.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "archive/walk/folder_paths.h"
#include "archive/source/libpff_source.h"
#include "platform/text.h"

namespace tovrin::testing {
namespace {

// The values of record set `set` of `item`, keyed as pffexport's reading
// keys them: named properties by the number their name maps to (by text:
// left out), others below 0x8000 by their id; an empty value is left out
// (pffexport lists no value for it), and so, in a table's row, is one of
// zero bytes alone (a row has a cell for every column).
PffProps SetValues(SourceItem& item, int set, bool tableRow) {
  PffProps props;
  int count = 0;
  if (item.EntryCount(set, count) != Got::kValue) return props;
  for (int i = 0; i < count; ++i) {
    SourceEntry entry;
    if (item.Entry(set, i, entry) != Got::kValue) continue;
    uint32_t key = entry.entryType;
    if (entry.named && entry.name.numeric) {
      key = kNamedKey | entry.name.number;
    } else if (key >= 0x8000) {
      continue;
    }
    PffValue value;
    value.type = entry.valueType;
    if (item.EntryData(set, i, value.bytes) != Got::kValue) continue;
    if (tableRow && value.bytes.find_first_not_of('\0') == std::string::npos) continue;
    props.emplace(key, std::move(value));
  }
  return props;
}

void AddSets(SourceItem& item, const std::string& place, bool tableRows, std::map<std::string, PffProps>& objects) {
  int sets = 0;
  if (item.RecordSetCount(sets) != Got::kValue) return;
  for (int set = 0; set < sets; ++set) objects[place + "#" + std::to_string(set)] = SetValues(item, set, tableRows);
}

std::string Numbered(const char* stem, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", stem, index + 1);
  return name;
}

// A message's objects below `prefix` ("" for the item itself, else the
// attached item's place and a '/'), and the columns of its attachment
// table where it has a row (pffexport lists them from its first row).
void AddMessage(SourceItem& message, const std::string& prefix, int depth, PffItem& item) {
  std::map<std::string, PffProps>& objects = item.objects;
  const std::string self = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
  AddSets(message, self, false, objects);
  SourceItemPtr recipients;
  if (message.Recipients(recipients) == Got::kValue && recipients != nullptr) {
    AddSets(*recipients, prefix + "recipients", true, objects);
  }
  int attachments = 0;
  if (message.AttachmentCount(attachments) != Got::kValue) return;
  std::vector<uint32_t> tags;
  if (attachments > 0 && message.AttachmentColumns(tags) == Got::kValue) {
    std::set<uint32_t>& columns = item.attachmentColumns[prefix + "Attachments"];
    for (const uint32_t tag : tags) {
      if ((tag >> 16) < 0x8000) columns.insert(tag >> 16);
    }
  }
  for (int a = 0; a < attachments; ++a) {
    SourceItemPtr attachment;
    if (message.Attachment(a, attachment) != Got::kValue || attachment == nullptr) continue;
    objects[prefix + "Attachments#" + std::to_string(a)] = SetValues(*attachment, 0, false);
    AttachmentKind kind = AttachmentKind::kUnknown;
    SourceItemPtr attached;
    if (depth < 8 && attachment->AttachmentType(kind) == Got::kValue && kind == AttachmentKind::kMessage &&
        attachment->AttachedMessage(attached) == Got::kValue && attached != nullptr) {
      AddMessage(*attached, prefix + "Attachments/" + Numbered("Attachment", a) + "/Item00001/", depth + 1, item);
    }
  }
}

// The folder's name as pffexport's reading takes it: from its values.
std::string DisplayName(const PffProps& values) {
  const auto name = values.find(0x3001);
  if (name == values.end()) return "";
  const std::string& bytes = name->second.bytes;
  if (name->second.type != 0x001F) return bytes.substr(0, bytes.find('\0'));
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units += unit;
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    platform::AppendUtf8(out, c);
  }
  return out;
}

void ReadFolder(SourceItem& folder, const std::string& path, PffTree& tree) {
  tree[path].values = SetValues(folder, 0, false);
  int messages = 0;
  if (folder.Count(SourceItem::List::kMessages, messages) == Got::kValue) {
    for (int i = 0; i < messages; ++i) {
      SourceItemPtr message;
      if (folder.Child(SourceItem::List::kMessages, i, message) != Got::kValue || message == nullptr) continue;
      // pffexport exports an item by its type, and leaves out one whose type
      // libpff cannot tell.
      uint8_t type = 0;
      if (message->Type(type) != Got::kValue) continue;
      PffItem item;
      item.name = Numbered("Item", i);
      AddMessage(*message, "", 0, item);
      tree[path].items.push_back(std::move(item));
    }
  }
  // Sibling folders are told apart as the engine tells them apart: the
  // first of a name keeps it, later ones get numbered paths in their order.
  std::wstring parent = platform::Utf8ToWide(path);
  std::replace(parent.begin(), parent.end(), L'/', L'\\');
  ChildFolderPaths children(parent);
  int subFolders = 0;
  if (folder.Count(SourceItem::List::kSubFolders, subFolders) != Got::kValue) return;
  for (int i = 0; i < subFolders; ++i) {
    SourceItemPtr sub;
    if (folder.Child(SourceItem::List::kSubFolders, i, sub) != Got::kValue || sub == nullptr) continue;
    std::string subPath = platform::WideToUtf8(children.Next(DisplayName(SetValues(*sub, 0, false))));
    std::replace(subPath.begin(), subPath.end(), '\\', '/');
    ReadFolder(*sub, subPath, tree);
  }
}

// The sub-folder of `folder` named `name` (as its values name it), or null.
SourceItemPtr SubFolderNamed(SourceItem& folder, const std::string& name) {
  int count = 0;
  if (folder.Count(SourceItem::List::kSubFolders, count) != Got::kValue) return nullptr;
  for (int i = 0; i < count; ++i) {
    SourceItemPtr sub;
    if (folder.Child(SourceItem::List::kSubFolders, i, sub) != Got::kValue || sub == nullptr) continue;
    if (DisplayName(SetValues(*sub, 0, false)) == name) return sub;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> TopFolderNames(ArchiveSource& source) {
  std::vector<std::string> names;
  SourceItemPtr root;
  if (source.RootFolder(root) != Got::kValue || root == nullptr) return names;
  int count = 0;
  if (root->Count(SourceItem::List::kSubFolders, count) != Got::kValue) return names;
  for (int i = 0; i < count; ++i) {
    SourceItemPtr sub;
    if (root->Child(SourceItem::List::kSubFolders, i, sub) == Got::kValue && sub != nullptr) {
      names.push_back(DisplayName(SetValues(*sub, 0, false)));
    }
  }
  return names;
}

PffTree ReadSourceTree(ArchiveSource& source, const std::string& mailRoot) {
  SourceItemPtr folder;
  if (source.RootFolder(folder) != Got::kValue || folder == nullptr) throw std::runtime_error("no root folder");
  size_t start = 0;
  while (start < mailRoot.size()) {
    size_t end = mailRoot.find('/', start);
    if (end == std::string::npos) end = mailRoot.size();
    const std::string name = mailRoot.substr(start, end - start);
    folder = SubFolderNamed(*folder, name);
    if (folder == nullptr) throw std::runtime_error("no folder " + mailRoot);
    start = end + 1;
  }
  PffTree tree;
  ReadFolder(*folder, "", tree);
  return tree;
}

PffTree ReadLibpffTree(const std::string& archive, const std::string& mailRoot) {
  std::string error;
  const ArchiveSourcePtr source = OpenLibpffSource(archive, error);
  if (source == nullptr) throw std::runtime_error("libpff cannot open " + archive + ": " + error);
  return ReadSourceTree(*source, mailRoot);
}

}  // namespace tovrin::testing
