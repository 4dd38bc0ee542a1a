/*
 * Keeps the list's rows, and in a separate vector the paths of its file rows; message rows hold
 * only a message number. ApplyThumbnail takes a result only if its generation equals the current
 * one and its index still holds its path. ClearAll bumps the generation, so every result from an
 * earlier filling fails that check.
 */
#include "window/thumbs_list.h"

namespace window {

// Splits at the last slash or backslash, so C:\mail\win.ost gives win.ost; a path with neither
// comes back whole.
std::wstring FileNameOfPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void ThumbsListModel::ClearAll() {
  generation_->fetch_add(1);
  paths_.clear();
  rows_.clear();
}

void ThumbsListModel::AppendMessageRow(int message) {
  ListRow row;
  row.message = message;
  rows_.push_back(std::move(row));
}

void ThumbsListModel::AppendMessageRows(const std::vector<int>& messages) {
  rows_.reserve(rows_.size() + messages.size());
  for (int m : messages) AppendMessageRow(m);
}

int ThumbsListModel::AddFile(const std::wstring& path) {
  paths_.push_back(path);
  ListRow row;
  row.text = FileNameOfPath(path);
  rows_.push_back(std::move(row));
  return Count() - 1;
}

// Each vector is bounds-checked on its own, because paths_ holds only file rows.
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
  ListRow& row = rows_[static_cast<size_t>(result.index)];
  if (!result.info.empty()) row.info = result.info;
  row.image = image;
  return true;
}

int ThumbsListModel::MessageAt(int index) const {
  if (index < 0 || index >= Count()) return kNoMessage;
  return rows_[static_cast<size_t>(index)].message;
}

}  // namespace window
