/*
 * A wxDataViewCtrl over a ThumbsListModel, read through a read-only virtual list model that builds
 * cell texts only when asked, from the archive's message list or a file row's own fields. A
 * ThumbWorker decodes thumbnails and hands them back through CallAfter, so OnThumbnailReady turns
 * them into bitmaps on the GUI thread and applies them only if the row still matches. ClearAll
 * empties the rows, the worker's queue and the bitmaps together, and AutoSizeColumns refits the
 * columns when the list's width changes.
 */
#include "window/archive_panel/thumbs_list_ctrl.h"

#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>

#include "window/common/message_rows.h"
#include "window/common/support_wx.h"

namespace window {

class ThumbsDataModel : public wxDataViewVirtualListModel {
 public:
  ThumbsDataModel(const ThumbsListModel& rows, std::function<const std::vector<tovrin::PstMessageInfo>*()> messages)
      : wxDataViewVirtualListModel(0), rows_(rows), messages_(std::move(messages)) {}

  unsigned GetColumnCount() const override { return kColumnCount; }
  wxString GetColumnType(unsigned) const override { return "string"; }

  // Each cell starts as an empty string, so a row out of range, a missing message list or a
  // message index beyond it shows blank. A file row fills only column 0 with its name and column 2
  // with its info.
  void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
    value = wxString();
    if (row >= static_cast<unsigned>(rows_.Count())) return;
    const ListRow& r = rows_.Row(static_cast<int>(row));
    if (r.message >= 0) {
      const std::vector<tovrin::PstMessageInfo>* messages = messages_ ? messages_() : nullptr;
      if (messages != nullptr && r.message < static_cast<int>(messages->size())) {
        value = ToWx(MessageColumnText((*messages)[static_cast<size_t>(r.message)], static_cast<int>(column)));
      }
      return;
    }
    if (column == 0) value = ToWx(r.text);
    if (column == 2) value = ToWx(r.info);
  }

  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const ThumbsListModel& rows_;
  std::function<const std::vector<tovrin::PstMessageInfo>*()> messages_;
};

CThumbsListCtrl::CThumbsListCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                                 std::function<const std::vector<tovrin::PstMessageInfo>*()> messages,
                                 std::shared_ptr<PictureDecoder> decoder)
    : wxDataViewCtrl(parent, id, pos, size, wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_HORIZ_RULES | wxDV_VERT_RULES) {
  model_ = new ThumbsDataModel(rows_, std::move(messages));
  AssociateModel(model_);
  // AssociateModel takes its own reference, so dropping the one from new leaves the control as the
  // model's owner.
  model_->DecRef();
  // Image 0 is an empty bitmap of thumbnail size; ClearAll keeps it and drops the rest.
  thumbnails_.emplace_back(kThumbWidth, kThumbHeight);
  // Results are queued to this control; the worker stops handing any over
  // before the control goes.
  worker_ = std::make_unique<ThumbWorker>(rows_.GenerationCell(), std::move(decoder),
                                          [this](std::unique_ptr<ThumbRecord> record) {
                                            // The shared_ptr keeps the CallAfter lambda copyable,
                                            // which a captured unique_ptr would not be; the record
                                            // is moved out again on the GUI thread.
                                            std::shared_ptr<ThumbRecord> shared(std::move(record));
                                            CallAfter([this, shared] { OnThumbnailReady(std::make_unique<ThumbRecord>(std::move(*shared))); });
                                          });
  Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == this) StopThumbWorker();
    e.Skip();
  });
  // The columns follow the list's width from the start, not only once rows
  // are loaded: an empty list showed the subject and a clipped sender only.
  // After the size has reached GTK, whose client size lags behind.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { AutoSizeColumns(); });
  });
}

CThumbsListCtrl::~CThumbsListCtrl() { StopThumbWorker(); }

void CThumbsListCtrl::SetViewMode(int style, bool thumbnails) {
  viewStyle_ = style;
  thumbnailsOn_ = thumbnails;
}

void CThumbsListCtrl::QueueThumbnail(int index, const std::wstring& path) { worker_->Queue(index, path); }

void CThumbsListCtrl::StopThumbWorker() { worker_->Stop(); }

void CThumbsListCtrl::OnThumbnailReady(std::unique_ptr<ThumbRecord> record) {
  if (!record) return;
  int image = kNoPicture;
  // A picture shown as a thumbnail gets its index in thumbnails_ (from 1, as 0 is the
  // placeholder); a picture while thumbnails are off or the style is not 0 gets -1; no picture, or
  // a bitmap that fails, keeps kNoPicture.
  if (record->result.hasPicture && thumbnailsOn_ && viewStyle_ == 0) {
    const RgbPicture& p = record->picture;
    // The buffer is left uncleared and the copy fills it, so p.rgb must hold width * height * 3
    // bytes.
    wxImage picture(p.width, p.height, false);
    std::copy(p.rgb.begin(), p.rgb.end(), picture.GetData());
    const wxBitmap bitmap(picture);
    if (bitmap.IsOk()) {
      thumbnails_.push_back(bitmap);
      image = static_cast<int>(thumbnails_.size()) - 1;
    }
  } else if (record->result.hasPicture) {
    image = -1;  // a picture, but thumbnails are off
  }
  if (rows_.ApplyThumbnail(record->result, image)) {
    model_->RowChanged(static_cast<unsigned>(record->result.index));
  }
}

void CThumbsListCtrl::SetupColumns(const std::vector<wxString>& titles) {
  ClearAll();
  ClearColumns();
  // Forgetting the last width makes the next AutoSizeColumns refit instead of keeping widths.
  sizedWidth_ = -1;
  for (unsigned i = 0; i < kColumnCount; ++i) {
    const wxString title = i < titles.size() ? titles[i] : wxString();
    AppendTextColumn(title, i, wxDATAVIEW_CELL_INERT, kColumnPreferred[i],
                     i == kColSize ? wxALIGN_RIGHT : wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  }
  AutoSizeColumns();
}

void CThumbsListCtrl::SetColumnTitles(const std::vector<wxString>& titles) {
  for (unsigned i = 0; i < GetColumnCount() && i < titles.size() && i < kColumnCount; ++i) {
    GetColumn(i)->SetTitle(titles[i]);
  }
}

void CThumbsListCtrl::AutoSizeColumns() {
  if (GetColumnCount() < kColumnCount) return;
  // Room for a vertical scroll bar, so that the columns never need a
  // horizontal one.
  const int width = GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) - 4;
  // Widths a user dragged stay while the list keeps its width.
  if (width == sizedWidth_) {
    // At an unchanged width, any column that differs from the last fit counts as dragged and the
    // fit is skipped: at 800 a subject column dragged from 420 to 300 stays, while a resize to 900
    // refits all.
    for (unsigned i = 0; i < kColumnCount; ++i) {
      if (GetColumn(i)->GetWidth() != sizedColumns_[i]) return;
    }
  }
  const ColumnWidths widths = FitMessageColumns(width);
  for (unsigned i = 0; i < kColumnCount; ++i) GetColumn(i)->SetWidth(widths[i]);
  // What the columns are now (GTK may round).
  for (unsigned i = 0; i < kColumnCount; ++i) sizedColumns_[i] = GetColumn(i)->GetWidth();
  sizedWidth_ = width;
  Refresh();
}

void CThumbsListCtrl::ClearAll() {
  rows_.ClearAll();
  worker_->ClearQueue();
  thumbnails_.resize(1);
  model_->Reset(0);
}

void CThumbsListCtrl::AppendMessageRows(const std::vector<int>& messages) {
  if (messages.empty()) return;
  const int before = rows_.Count();
  rows_.AppendMessageRows(messages);
  Freeze();
  // A first filling of more than 1000 rows is announced with one Reset; other batches send one
  // RowAppended per row, so 200 rows added after 5000 send 200 notices.
  if (before == 0 && messages.size() > 1000) {
    model_->Reset(static_cast<unsigned>(rows_.Count()));
  } else {
    for (size_t i = 0; i < messages.size(); ++i) model_->RowAppended();
  }
  Thaw();
}

void CThumbsListCtrl::AddFile(const std::wstring& path) {
  rows_.AddFile(path);
  model_->RowAppended();
  SetFocus();
  UnselectAll();
  // The first row is selected, not the one just added.
  const wxDataViewItem first = model_->GetItem(0);
  Select(first);
  SetCurrentItem(first);
}

std::wstring CThumbsListCtrl::GetFirstSelectedPath() const {
  wxDataViewItemArray selected;
  GetSelections(selected);
  for (const wxDataViewItem& item : selected) {
    const int row = static_cast<int>(model_->GetRow(item));
    if (row < rows_.Count()) return rows_.GetItemPath(row);
  }
  return {};
}

std::wstring CThumbsListCtrl::GetFirstSelectedText() const {
  wxDataViewItemArray selected;
  GetSelections(selected);
  if (selected.empty()) return {};
  wxVariant value;
  // Read through the model, so a message row gives its kColSubject text, and a file row gives text
  // only if that column is 0 or 2.
  model_->GetValue(value, selected[0], kColSubject);
  return FromWx(value.GetString());
}

std::vector<int> CThumbsListCtrl::SelectedRowData() const {
  std::vector<int> data;
  wxDataViewItemArray selected;
  GetSelections(selected);
  std::vector<int> rows;
  for (const wxDataViewItem& item : selected) rows.push_back(static_cast<int>(model_->GetRow(item)));
  // Sorted, so the result follows list order, not the order of selecting.
  std::sort(rows.begin(), rows.end());
  if (rows.empty() && GetCurrentItem().IsOk()) rows.push_back(static_cast<int>(model_->GetRow(GetCurrentItem())));
  for (int row : rows) {
    // File rows add kNoMessage; rows beyond the model's count add nothing.
    if (row < rows_.Count()) data.push_back(rows_.MessageAt(row));
  }
  return data;
}

int CThumbsListCtrl::TopIndex() const {
  const wxDataViewItem top = GetTopItem();
  return top.IsOk() ? static_cast<int>(model_->GetRow(top)) : 0;
}

int CThumbsListCtrl::CountPerPage() const {
  const int page = GetCountPerPage();
  if (page > 0) return page;
  // Before the first draw GTK knows no row height: take one text line.
  return std::max(1, GetClientSize().y / std::max(1, GetCharHeight() + 6));
}

}  // namespace window
