/*
 * Keeps the list's rows as one int per row: a message index for a message row, or a negative code
 * pointing into a separate vector of file entries, with file paths in a third vector. A generation
 * counter shared with the thumbnail worker is bumped by ClearAll, so ApplyThumbnail can drop
 * results made for an earlier filling.
 */
#include "window/archive_panel/thumbs_list.h"

namespace window {

std::wstring FileNameOfPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void ThumbsListModel::ClearAll() {
  // Any thumbnail result still carrying the old number is refused by ApplyThumbnail from here on.
  generation_->fetch_add(1);
  paths_.clear();
  rows_.clear();
  files_.clear();
}

void ThumbsListModel::AppendMessageRow(int message) { rows_.push_back(message); }

void ThumbsListModel::AppendMessageRows(const std::vector<int>& messages) {
  // A range insert grows the rows geometrically; room for exactly this batch
  // would copy every row at each of a large folder's batches.
  rows_.insert(rows_.end(), messages.begin(), messages.end());
}

int ThumbsListModel::AddFile(const std::wstring& path) {
  paths_.push_back(path);
  ListRow row;
  row.text = FileNameOfPath(path);
  files_.push_back(std::move(row));
  // The code -2 - i keeps file rows below kNoMessage: file entry 0 is stored as -2, entry 3 as -5,
  // and Row reads back -2 - (-5) = 3.
  rows_.push_back(-2 - static_cast<int>(files_.size() - 1));
  return Count() - 1;
}

void ThumbsListModel::RemoveItem(int index) {
  if (index >= 0 && index < static_cast<int>(paths_.size())) paths_.erase(paths_.begin() + index);
  if (index >= 0 && index < Count()) rows_.erase(rows_.begin() + index);
}

std::wstring ThumbsListModel::GetItemPath(int index) const {
  if (index < 0 || index >= static_cast<int>(paths_.size())) return {};
  return paths_[static_cast<size_t>(index)];
}

bool ThumbsListModel::ApplyThumbnail(const ThumbResult& result, int image) {
  if (result.generation != Generation()) return false;
  if (result.index < 0 || result.index >= Count() || GetItemPath(result.index) != result.path) return false;
  const int entry = rows_[static_cast<size_t>(result.index)];
  if (entry > kNoMessage) return false;  // a message row holds no picture
  ListRow& row = files_[static_cast<size_t>(-2 - entry)];
  if (!result.info.empty()) row.info = result.info;
  row.image = image;
  return true;
}

int ThumbsListModel::MessageAt(int index) const {
  if (index < 0 || index >= Count()) return kNoMessage;
  const int entry = rows_[static_cast<size_t>(index)];
  return entry >= 0 ? entry : kNoMessage;
}

ListRow ThumbsListModel::Row(int index) const {
  // No bounds check here: callers must pass an index from 0 to Count() - 1.
  const int entry = rows_[static_cast<size_t>(index)];
  if (entry >= 0) return ListRow{entry, {}, {}, 0};
  return files_[static_cast<size_t>(-2 - entry)];
}

}  // namespace window
