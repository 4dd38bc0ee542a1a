// The archive panel's wx view: the folder tree (a wxDataViewCtrl, a native
// GtkTreeView whose rows, check boxes and labels assistive tools can read),
// the splitter bar and the filter row. It draws what CPstPanel decides and
// forwards the user's actions to it.
#pragma once

#include <wx/dataview.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "window/archive_panel/pst_panel.h"
#include "window/archive_panel/thumbs_list_ctrl.h"

#ifdef __WXGTK__
struct _GtkWidget;
struct _GdkEventKey;
#endif

namespace window {

class FolderDataModel;

// The dialog's controls the panel places or reads.
struct PanelDialogControls {
  wxWindow* dialog = nullptr;        // the frame's panel, parent of every control
  CThumbsListCtrl* list = nullptr;   // 1125
  wxWindow* addFiles = nullptr;      // 1003
  wxStaticText* exportCount = nullptr;  // 1120
  wxWindow* destLabel = nullptr;     // 1035
  wxTimer* loadTimer = nullptr;      // 32513
  std::function<void(bool, const std::wstring&)> showBusy;  // the dialog's busy indicator
  // The dialog's side of a duplicate run beginning (true) or ending: Start
  // becomes Stop and back, the progress bar shows and hides.
  std::function<void(bool)> runBusy;
  // Places the message preview's browser beside the options group.
  std::function<void(const Rect&)> movePreviewHost;
};

class PstPanelWxView : public PstPanelView {
 public:
  PstPanelWxView(const PanelDialogControls& controls, const TextLookup& texts);
  ~PstPanelWxView() override;

  // Creates the tree, the splitter bar and the filter row.
  void CreateControls();
  void SetPanel(CPstPanel* panel) { panel_ = panel; }

  void ShowFolderTree(const FolderTreeModel& model) override;
  void ClearFolderTree() override;
  void RefreshFolderLabels(const FolderTreeModel& model) override;
  void ShowCheckBoxes(bool shown) override;
  void SelectFolderItem(int folder) override;
  void SetExportCountText(const std::wstring& text) override;
  std::vector<int> SelectedRowData() const override;
  void ClearMessageList() override;
  void AppendMessageRows(const std::vector<int>& messages) override;
  ListViewport GetListViewport() const override;
  void AutoSizeColumns() override;
  FilterSettings ReadFilter() const override;
  int DatePresetSelection() const override;
  void SetDatePresetSelection(int preset) override;
  void SetDatePickers(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to) override;
  void ShowBusyProgress(bool on, const std::wstring& text) override;
  void StartLoadTimer() override;
  void StopLoadTimer() override;
  PanelLayoutInput LayoutInput() const override;
  void ApplyLayout(const PanelLayout& layout) override;
  void RefreshControlTexts() override;
  bool TreeVisible() const override;
  int DedupCheckState(int id) const override;
  int KeepRuleSelection() const override;

  // Builds the duplicate options group; a second call changes nothing.
  void CreateDedupOptions();
  // The group's input controls, on while no run is busy.
  void EnableDedupOptions(bool enable) override;
  void ShowListNotice(const std::wstring& text) override;

  wxWindow* SplitterBar() const { return splitter_; }
  wxWindow* ApplyButton() const { return filterApply_; }
  // The panel's controls a user reaches by Tab, in reading order: the tree,
  // `list` beside it, `openButton` and the filter row under them, `preview`
  // (when there is one) and the options group beside it.
  std::vector<wxWindow*> ReadingOrder(wxWindow* list, wxWindow* openButton, wxWindow* preview) const;
  // The five column titles in the current language.
  std::vector<wxString> ColumnTitles() const;

 private:
  void OnSelectionChanged(wxDataViewEvent& event);
  // Checks or unchecks a folder as a click on its box would; false when
  // the tree shows no boxes or there is no such folder.
  bool ToggleFolder(int folder);
  // The check cells' accessible names: their folders' labels.
  void NameCheckCells();
#ifdef __WXGTK__
  // Space and Enter on the tree toggle the current folder's box.
  static int OnTreeKeyPress(::_GtkWidget* widget, ::_GdkEventKey* event, void* self);
#endif
  // Puts the list's notice over the list's rows, under its header.
  void PlaceListNotice();
  void RegisterLabel(wxWindow* control, const wchar_t* key);
  void RegisterChoice(wxChoice* choice, std::vector<const wchar_t*> keys);
  void FillChoice(wxChoice* choice, const std::vector<const wchar_t*>& keys);

  PanelDialogControls dialog_;
  const TextLookup& texts_;
  CPstPanel* panel_ = nullptr;

  wxDataViewCtrl* tree_ = nullptr;
  FolderDataModel* model_ = nullptr;  // owned by the tree through wx's reference count
  wxDataViewColumn* checkColumn_ = nullptr;
  wxStaticLine* splitter_ = nullptr;
  wxStaticText* filterLabel_ = nullptr;
  wxChoice* filterField_ = nullptr;
  wxTextCtrl* filterText_ = nullptr;
  wxButton* filterApply_ = nullptr;
  wxStaticText* dateLabel_ = nullptr;
  wxChoice* datePreset_ = nullptr;
  wxDatePickerCtrl* dateFrom_ = nullptr;
  wxStaticText* dateToLabel_ = nullptr;
  wxDatePickerCtrl* dateTo_ = nullptr;
  wxStaticText* listNotice_ = nullptr;  // made when first needed
  std::wstring listNoticeText_;         // its text before wrapping
  bool selecting_ = false;
  // The duplicate options group by control id (the unnamed labels by
  // their row in the group's table, as negative numbers).
  std::map<int, wxWindow*> dedup_;
  wxChoice* keepRule_ = nullptr;  // a selection made by the panel, not the user

  std::vector<std::pair<wxWindow*, const wchar_t*>> labels_;
  std::vector<std::pair<wxChoice*, std::vector<const wchar_t*>>> choices_;
};

}  // namespace window
