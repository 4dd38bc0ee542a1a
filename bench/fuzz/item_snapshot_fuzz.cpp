// libFuzzer target for the item snapshot's parsing: the input is taken as
// a snapshot's bytes and, when it parses, every read is asked of the item
// and of every item it hands out, as far as its counts say. Built and run by bench/fuzz_snapshot.sh,
// never in CI. With SNAPSHOT_SEEDS=<folder> and SNAPSHOT_FIXTURES=<PST
// folder>, it first writes to the folder the snapshots of the fixtures'
// messages (read by our reader) that are small enough to mutate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/source/item_snapshot.h"
#include "archive/source/native_source.h"

namespace {

using tovrin::Got;
using List = tovrin::SourceItem::List;

void EachMessage(tovrin::SourceItem& folder, int depth, const std::function<void(tovrin::SourceItem&)>& visit) {
  int count = 0;
  if (folder.Count(List::kMessages, count) == Got::kValue) {
    for (int i = 0; i < count; ++i) {
      tovrin::SourceItemPtr message;
      if (folder.Child(List::kMessages, i, message) == Got::kValue && message) visit(*message);
    }
  }
  if (depth > 20 || folder.Count(List::kSubFolders, count) != Got::kValue) return;
  for (int i = 0; i < count; ++i) {
    tovrin::SourceItemPtr sub;
    if (folder.Child(List::kSubFolders, i, sub) == Got::kValue && sub) EachMessage(*sub, depth + 1, visit);
  }
}

void WriteSeeds(const char* seeds, const char* fixtures) {
  namespace fs = std::filesystem;
  int n = 0;
  for (const auto& file : fs::directory_iterator(fixtures)) {
    std::string error;
    tovrin::ArchiveSourcePtr source = tovrin::OpenNativeSource(file.path().string(), error);
    tovrin::SourceItemPtr root;
    if (source == nullptr || source->RootFolder(root) != Got::kValue) continue;
    EachMessage(*root, 0, [&](tovrin::SourceItem& message) {
      std::string bytes, why;
      if (!tovrin::RecordItem(message, {}, bytes, why) || bytes.size() > 64 * 1024) return;
      std::ofstream(fs::path(seeds) / ("seed-" + std::to_string(n++)), std::ios::binary) << bytes;
    });
  }
}

// Asks every read of an item and of the items it hands out, lists as long
// as their counts, every entry of every set, the data stream in pieces.
void AskEverything(tovrin::SourceItem& item, int depth) {
  uint8_t type = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int count = 0;
  size_t size = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> tags;
  tovrin::SourceEntry entry;
  tovrin::AttachmentKind kind = tovrin::AttachmentKind::kUnknown;
  std::vector<tovrin::SourceItemPtr> handed;
  auto take = [&](Got got, tovrin::SourceItemPtr& child) {
    if (got == Got::kValue && child) handed.push_back(std::move(child));
  };
  item.Type(type);
  item.Identifier(u32);
  item.ParentIdentifier(u32);
  for (List list : {List::kSubFolders, List::kMessages, List::kAssociated, List::kSubItems}) {
    if (item.Count(list, count) != Got::kValue) count = 0;
    for (int i = -1; i <= count; ++i) {
      tovrin::SourceItemPtr child;
      take(item.Child(list, i, child), child);
    }
  }
  item.FolderName(text);
  int sets = 0;
  if (item.RecordSetCount(sets) != Got::kValue) sets = 0;
  for (int set = -1; set <= sets; ++set) {
    int entries = 0;
    if (item.EntryCount(set, entries) != Got::kValue) entries = 0;
    for (int e = -1; e <= entries; ++e) {
      if (item.Entry(set, e, entry) == Got::kValue) {
        for (uint32_t t : {entry.entryType, entry.name.number}) {
          item.Value32(set, t, u32, e % 2 == 0);
          item.Filetime(set, t, u64, e % 2 != 0);
          item.String(set, t, text);
          item.BinarySize(set, t, size);
          item.Binary(set, t, bytes);
          item.MessageString(t, text);
        }
      }
      item.EntryData(set, e, text);
    }
  }
  item.PlainBody(text);
  item.HtmlBody(text);
  tovrin::SourceItemPtr child;
  take(item.Recipients(child), child);
  if (item.AttachmentCount(count) != Got::kValue) count = 0;
  for (int i = -1; i <= count; ++i) take(item.Attachment(i, child), child);
  item.AttachmentColumns(tags);
  item.AttachmentType(kind);
  item.DataSize(u64);
  uint8_t buffer[777];
  while (item.ReadData(buffer, sizeof buffer) > 0) {
  }
  take(item.AttachedMessage(child), child);
  if (depth < 100) {
    for (tovrin::SourceItemPtr& sub : handed) AskEverything(*sub, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* seeds = std::getenv("SNAPSHOT_SEEDS");
  const char* fixtures = std::getenv("SNAPSHOT_FIXTURES");
  if (seeds != nullptr && fixtures != nullptr) WriteSeeds(seeds, fixtures);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  tovrin::SourceItemPtr item =
      tovrin::ParseItemSnapshot(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (item != nullptr) AskEverything(*item, 0);
  return 0;
}
