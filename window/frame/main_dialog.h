// The main window: a frame holding one panel with the controls of the
// dialog template (a dialog cannot carry a menu bar here). It routes every
// command and private message to the part that handles it, owns the archive
// panel and the window's workers, and shuts them down in a fixed order. Its
// methods are defined in main_dialog.cpp and the main_dialog_*.cpp files
// beside it, one seam each (frame/README.md).
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <optional>

#include "window/archive_panel/archive_opener.h"
#include "window/archive_panel/pst_panel.h"
#include "window/archive_panel/pst_panel_view.h"
#include "window/archive_panel/thumb_strip_ctrl.h"
#include "window/archive_panel/thumbs_list_ctrl.h"
#include "window/common/support_wx.h"
#include "window/common/text_lookup.h"
#include "window/common/window_message.h"
#include "window/frame/dialog_layout.h"
#include "window/frame/dialog_texts.h"
#include "window/frame/folder_scan.h"
#include "window/frame/mnemonics.h"
#include "window/frame/pipe_server_wx.h"
#include "window/frame/wait_dialog.h"
#include "window/frame/window_workers.h"
#include "window/online/online_commands_wx.h"
#include "window/picture/picture_pages.h"
#include "window/picture/picture_pages_view.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/preview/html_preview_host_wx.h"
#include "window/preview/message_preview.h"

namespace window {

class CTamberlynDlg : public wxFrame, public PreviewHost {
 public:
  explicit CTamberlynDlg(wxWindow* parent = nullptr);
  ~CTamberlynDlg() override;

  // Shows the window and runs the program's main loop until it closes.
  void RunModal();

  // Caption, menu and control texts in the current language.
  void UpdateCaption();
  void ApplyMenuLanguage();
  void ApplyLanguage();

  // Opens one archive on a worker thread (the path from the command line or
  // from a second start of the program).
  void AddPaths(const std::wstring& path);
  void ShowBusyProgress(bool on, const std::wstring& text);
  // Scans a folder for archives on the scan thread, with the Wait dialog.
  void AddFolder(const std::wstring& folder);
  // Scans each folder in turn, into sub-folders; nothing in the window
  // starts such a scan.
  void ScanFolderList(const std::vector<std::wstring>& folders);
  void StopFolderScan();

  void LoadSettings();
  void SaveSettings();

 private:
  void CreateControls();
  void CreateMenus();
  void OnInitDialog();
  void HandleStartupArgument();
  void HandleReceivedPath(const std::wstring& path);
  void LayoutControls();
  void MovePreviewHost(const Rect& rect) { previewHost_.MoveTo(rect); }

  // The message preview (PreviewHost): the browser is made once, in the
  // place of the picture preview; the list's selection asks for a page.
  bool EnsureCreated() override { return CreateHtmlPreview(); }
  void Navigate(const std::wstring& htmlPath) override { previewHost_.Navigate(htmlPath); }
  void NavigateBlank() override { previewHost_.NavigateBlank(); }
  bool CreateHtmlPreview();
  void OnListSelectionChanged();

  void OnSize(wxSizeEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnWindowMessage(WindowMessageEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnCommand(wxCommandEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnArchiveOpened(bool ok);
  void OnAddFiles();
  void OnDropFiles(const std::vector<std::wstring>& files);
  void OnAddPathMessage(const std::wstring& path);
  void OnCommandLineMessage(const std::wstring& text);
  void OnFolderScanDone();
  void OnBrowseDestination();
  void OnThumbnailClicked(wxCommandEvent& event);
  void ShowCurrentPicture();
  void OnPreview();
  int PickFolder(wxWindow* owner, const std::wstring& title, std::wstring& path);
  void ShowFolderPickError(int code);
  void OnRemoveSelected();
  void OnAbout();
  void OnOptions();
  void OnStart();
  int AskOverwrite(const std::wstring& path);
  void SetDedupBusy(bool busy);
  void OnDedupProgress(int stage);
  void OnDedupCount(int stage, int done, int total);
  // Alt and a letter for every button of the window, in its language.
  void ApplyMnemonics();
  // Tab goes through the controls in the order a user reads the window.
  void ApplyTabOrder();
  // A path arrived while a run works: the user decides between the two.
  void AskAboutRunningRun(const std::wstring& path);
  void OnDedupDone(const DedupJobResult& result);
  void Shutdown();

  void PullDestination();
  void PushDestination();
  wxString ShowDestination(const std::wstring& path);
  std::wstring DestinationText() const;

  // The marquee of the busy indicator.
  static constexpr int kBusyTimerId = 32514;
  static constexpr int kBusyTimerPeriodMs = 30;
  // The layout record: taken once per process from the template's layout.
  static AnchorLayout& Anchors();
  static bool IsExistingFolder(const std::wstring& path);

  TextLookup texts_;
  wxPanel* panel_ = nullptr;
  std::map<int, wxWindow*> controls_;  // the template's controls by id
  // The destination box shows a folder whose name is not UTF-8 with U+FFFD
  // in place of its odd bytes; the folder itself, by the text shown.
  std::map<std::wstring, std::wstring> shownDestinations_;
  CThumbsListCtrl* list_ = nullptr;
  wxButton* addFiles_ = nullptr;
  wxButton* start_ = nullptr;
  wxComboBox* destCombo_ = nullptr;
  wxStaticText* exportCount_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxGauge* progress_ = nullptr;
  wxNotebook* tab_ = nullptr;

  std::wstring statusText_;  // what the status text shows
  std::unique_ptr<PicturePagesView> pictureView_;  // the conversion pages in tab 1134
  CDIBStatic* picturePreview_ = nullptr;            // control 1014
  DialogTextState textState_;
  int baseX_ = 7;
  int baseY_ = 15;

  wxTimer loadTimer_;
  wxTimer busyTimer_;
  WxMessageBoxes boxes_;
  MessageChannel channel_;
  MessageRouter router_;
  PanelDialogControls panelControls_;
  std::unique_ptr<PstPanelWxView> panelView_;
  std::unique_ptr<CPstPanel> pstPanel_;
  ArchiveOpener opener_;
  PipeServerThread pipeServer_;
  CWaitDlg* waitDlg_ = nullptr;
  std::unique_ptr<FolderScanner> scanner_;
  bool scanDescend_ = false;  // nothing in the window asks for sub-folders
  unsigned addedPaths_ = 0;   // archives found, for the count's refresh
  std::wstring picturePath_;  // the picture the preview shows
  CHtmlPreviewHost previewHost_;
  bool previewHostTried_ = false;
  bool previewFailureShown_ = false;
  std::unique_ptr<MessagePreviewLoader> preview_;
  WindowWorkers workers_;
  std::unique_ptr<OnlineCommands> online_;
  bool shutDown_ = false;
  // The archive to open once the run the user stopped for it has ended.
  std::wstring openAfterRun_;
  bool askingAboutRun_ = false;  // the question is on screen
  std::optional<DedupResultBox> deferredBox_;  // a run's box that waits for the question
  int runStage_ = -1;            // the stage the status text shows
  MnemonicMarks mnemonics_;      // the buttons' keys, kept apart from the menus' and each other's
};

}  // namespace window
