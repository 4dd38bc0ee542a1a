// The message list control (1125): a wxDataViewCtrl (a native GtkTreeView,
// so assistive tools read its rows) over a virtual list model, so a folder of
// 100,000 messages costs one small record per row and the texts are made
// only for the rows on screen.
#pragma once

#include <wx/dataview.h>

#include <functional>
#include <vector>

#include "archive/pst_archive.h"
#include "window/thumbs_list.h"

namespace window {

class ThumbsDataModel;

class CThumbsListCtrl : public wxDataViewCtrl {
 public:
  // `messages` gives the archive's message rows, read on this thread only.
  CThumbsListCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                  std::function<const std::vector<tovrin::PstMessageInfo>*()> messages);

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

  // The data of the selected rows (their messages, kNoMessage for file
  // rows); with none selected the current row's alone.
  std::vector<int> SelectedRowData() const;
  int ItemCount() const { return rows_.Count(); }
  int TopIndex() const;
  int CountPerPage() const;
  const ThumbsListModel& Rows() const { return rows_; }

 private:
  ThumbsListModel rows_;
  ThumbsDataModel* model_ = nullptr;  // owned through wx's reference count
};

}  // namespace window
