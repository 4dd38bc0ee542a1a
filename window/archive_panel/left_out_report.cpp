/*
 * Formats the left-out report as UTF-8 text through FormatText, then converts it to wide text.
 * CollectedIndex maps a folder path and index to a collected message's position, so an item can be
 * named by its subject.
 */
#include "window/archive_panel/left_out_report.h"

#include "platform/format.h"
#include "platform/text.h"

namespace window {

std::optional<size_t> CollectedIndex::Find(const std::wstring& folderPath, int32_t index) const {
  // The map is built on the first Find and kept; at_ is mutable so that Find can stay const.
  if (!at_) {
    at_.emplace();
    // emplace keeps the first message of any repeated folder-and-index pair.
    for (size_t i = 0; i < messages_.size(); ++i) at_->emplace(std::pair{messages_.FolderPath(i), messages_.IndexInFolder(i)}, i);
  }
  const auto found = at_->find(std::pair{folderPath, index});
  if (found == at_->end()) return std::nullopt;
  return found->second;
}

std::wstring DescribeLeftOut(const std::wstring& archivePath, const std::vector<tovrin::LeftOutItem>& items,
                             const CollectedIndex& messages, const std::wstring& rootFolderName) {
  // No items gives an empty string, not even the head line.
  if (items.empty()) return {};
  std::string text = platform::FormatText(kLeftOutHead, platform::WideToUtf8(archivePath).c_str());
  // At most kLeftOutListed items are written out; the rest are only counted.
  for (size_t i = 0; i < items.size() && i < kLeftOutListed; ++i) {
    const tovrin::LeftOutItem& item = items[i];
    // The empty path is the mail root, shown by the caller's name for it.
    const std::string folder = platform::WideToUtf8(item.folderPath.empty() ? rootFolderName : item.folderPath);
    const char* what = item.what.c_str();
    // A non-negative index names a message, shown from 1: index 0 prints as "item 1".
    if (item.index >= 0) {
      std::string subject;
      if (const auto found = messages.Find(item.folderPath, item.index)) {
        // The quoted subject is added only when the collection holds that message.
        subject = " \"" + std::string(messages.Messages().View(*found).displaySubject) + "\"";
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
  // With 13 items, 10 are listed and then "... and 3 more".
  if (items.size() > kLeftOutListed) text += platform::FormatText(kLeftOutMore, items.size() - kLeftOutListed);
  return platform::Utf8ToWide(text);
}

}  // namespace window
