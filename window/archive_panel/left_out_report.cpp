#include "window/archive_panel/left_out_report.h"

#include <cstdint>
#include <map>
#include <utility>

#include "platform/format.h"
#include "platform/text.h"

namespace window {
namespace {

using Identity = std::pair<std::wstring, int32_t>;

std::map<Identity, size_t> ByIdentity(const tovrin::CollectedMessages& messages) {
  std::map<Identity, size_t> at;
  for (size_t i = 0; i < messages.size(); ++i) {
    at.emplace(Identity{messages.FolderPath(i), messages.IndexInFolder(i)}, i);
  }
  return at;
}

// Left out whole: the engine's words for an item it could not read at all.
bool Whole(const tovrin::LeftOutItem& item) { return item.index >= 0 && item.what == tovrin::kLeftOutWholeItem; }

}  // namespace

std::wstring DescribeLeftOut(const std::wstring& archivePath, const std::vector<tovrin::LeftOutItem>& items,
                             const tovrin::CollectedMessages& messages,
                             const std::wstring& rootFolderName) {
  if (items.empty()) return {};
  const std::map<Identity, size_t> at = ByIdentity(messages);
  std::string text = platform::FormatText(kLeftOutHead, platform::WideToUtf8(archivePath).c_str());
  for (size_t i = 0; i < items.size() && i < kLeftOutListed; ++i) {
    const tovrin::LeftOutItem& item = items[i];
    const std::string folder = platform::WideToUtf8(item.folderPath.empty() ? rootFolderName : item.folderPath);
    const char* what = item.what.c_str();
    if (item.index >= 0) {
      std::string subject;
      if (const auto found = at.find(Identity{item.folderPath, item.index}); found != at.end()) {
        subject = " \"" + std::string(messages.View(found->second).displaySubject) + "\"";
      }
      text += platform::FormatText(kLeftOutItem, folder.c_str(), item.index + 1, subject.c_str(), what);
    } else if (item.what.rfind(tovrin::kLeftOutByWriterStart, 0) == 0) {
      text += platform::FormatText(kLeftOutUnplaced, what);
    } else if (!item.folderPath.empty()) {
      text += platform::FormatText(kLeftOutFolder, folder.c_str(), what);
    } else {
      text += platform::FormatText(kLeftOutStore, what);
    }
  }
  if (items.size() > kLeftOutListed) text += platform::FormatText(kLeftOutMore, items.size() - kLeftOutListed);
  return platform::Utf8ToWide(text);
}

size_t CountLeftOutWhole(const std::vector<tovrin::LeftOutItem>& items,
                         const tovrin::CollectedMessages& messages, const std::vector<bool>& kept) {
  // The usual run leaves nothing out: no need to index every message.
  if (items.empty()) return 0;
  const std::map<Identity, size_t> at = ByIdentity(messages);
  size_t count = 0;
  for (const tovrin::LeftOutItem& item : items) {
    if (!Whole(item)) continue;
    const auto found = at.find(Identity{item.folderPath, item.index});
    if (found != at.end() && found->second < kept.size() && kept[found->second]) ++count;
  }
  return count;
}

}  // namespace window
