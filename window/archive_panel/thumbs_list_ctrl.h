// The message list control (1125): a wxDataViewCtrl (a native GtkTreeView,
// so assistive tools read its rows) over a virtual list model, so a folder of
// 100,000 messages costs one small record per row and the texts are made
// only for the rows on screen.
#pragma once

#include <wx/dataview.h>

#include <functional>
#include <vector>

#include "archive/pst_archive.h"
#include "window/archive_panel/thumb_worker.h"
#include "window/archive_panel/list_columns.h"
#include "window/archive_panel/thumbs_list.h"

namespace window {

class ThumbsDataModel;

class CThumbsListCtrl : public wxDataViewCtrl {
 public:
  // `messages` gives the archive's message rows, read on this thread only.
  CThumbsListCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                  std::function<const std::vector<tovrin::PstMessageInfo>*()> messages,
                  std::shared_ptr<PictureDecoder> decoder = DefaultPictureDecoder());
  ~CThumbsListCtrl() override;

  // The view mode: 0 icon, 1 report, 2 small icon, 3 list; the rows are
  // drawn as a report whatever the mode, which only chooses the image list
  // a thumbnail goes to.
  void SetViewMode(int style, bool thumbnails);
  // Decodes the picture of a row on the thumbnail worker; no command of
  // the window asks for one.
  void QueueThumbnail(int index, const std::wstring& path);
  void StopThumbWorker();

  // Clears the rows and the columns and inserts the five message columns.
  void SetupColumns(const std::vector<wxString>& titles);
  void SetColumnTitles(const std::vector<wxString>& titles);
  // The widths after sizing: the subject takes what the others leave.
  void AutoSizeColumns();

  void ClearAll();
  void AppendMessageRows(const std::vector<int>& messages);
  // Appends a file row, focuses the list and selects the first row.
  void AddFile(const std::wstring& path);
  std::wstring GetItemPath(int index) const { return rows_.GetItemPath(index); }
  std::wstring GetFirstSelectedPath() const;
  // The first column's text of the first selected row.
  std::wstring GetFirstSelectedText() const;

  // The data of the selected rows (their messages, kNoMessage for file
  // rows); with none selected the current row's alone.
  std::vector<int> SelectedRowData() const;
  int ItemCount() const { return rows_.Count(); }
  int TopIndex() const;
  int CountPerPage() const;
  const ThumbsListModel& Rows() const { return rows_; }

 private:
  void OnThumbnailReady(std::unique_ptr<ThumbRecord> record);

  ThumbsListModel rows_;
  ThumbsDataModel* model_ = nullptr;  // owned through wx's reference count
  int viewStyle_ = 1;
  bool thumbnailsOn_ = true;
  std::vector<wxBitmap> thumbnails_;  // image 0 is the empty picture
  // The list width and column widths of the last sizing.
  int sizedWidth_ = -1;
  ColumnWidths sizedColumns_{};
  std::unique_ptr<ThumbWorker> worker_;
};

}  // namespace window
