// The rows of the message list control (1125) apart from how they are drawn:
// message rows that carry their message's index, file rows added with
// AddFile that carry the file's path and no message, and the thumbnail
// results that fill in a file row's picture.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace window {

// A row's data when it stands for no message of the open archive.
inline constexpr int kNoMessage = -1;
// The image of a row whose picture could not be made.
inline constexpr int kNoPicture = 0xFFFFFFF;

struct ListRow {
  int message = kNoMessage;  // index into the archive's message list
  std::wstring text;         // a file row's name
  std::wstring info;         // a file row's picture size and depth
  int image = 0;             // a file row's picture in the image list
};


// A decoded thumbnail for one row, made by the thumbnail worker.
struct ThumbResult {
  std::wstring path;
  int index = 0;
  int generation = 0;
  bool hasPicture = false;
  std::wstring info;
};

// The text after the last path separator, or the whole path.
std::wstring FileNameOfPath(const std::wstring& path);

class ThumbsListModel {
 public:
  // Empties the rows and the paths; results and jobs of earlier fillings no
  // longer match the new generation.
  void ClearAll();
  void AppendMessageRow(int message);
  void AppendMessageRows(const std::vector<int>& messages);
  // Appends a file row; returns its index.
  int AddFile(const std::wstring& path);
  void RemoveItem(int index);
  // The path at that position of the path list; empty beyond it.
  std::wstring GetItemPath(int index) const;

  // A thumbnail result for the current generation whose index still holds
  // its path: sets the row's info and picture (the message index is kept).
  // `image` is the picture's place in the image list, or kNoPicture. False
  // when the result was dropped.
  bool ApplyThumbnail(const ThumbResult& result, int image);

  int Generation() const { return generation_->load(); }
  // Shared with the thumbnail worker, which may outlive the control.
  std::shared_ptr<std::atomic<int>> GenerationCell() const { return generation_; }

  int Count() const { return static_cast<int>(rows_.size()); }
  // A copy: message rows keep only their index here.
  ListRow Row(int index) const;
  // The message of a row, kNoMessage for a file row or a bad index.
  int MessageAt(int index) const;

 private:
  // Per row its message, or -2 - the index of its file entry; a folder of
  // 100,000 messages costs 4 bytes a row.
  std::vector<int> rows_;
  std::vector<ListRow> files_;
  std::vector<std::wstring> paths_;
  std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(1);
};

}  // namespace window
