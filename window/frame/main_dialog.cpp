// Building the frame and its controls and menus, closing it, and routing its
// commands, private messages and timers; the other main_dialog_*.cpp files
// hold the handlers by seam (frame/README.md).
#include "window/frame/main_dialog.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/menu.h>

#include "app/application.h"
#include "app/locale_manager.h"
#include "app/settings.h"
#include "enginecore/engine_folders.h"
#include "window/common/accessibility_wx.h"
#include "window/common/command_ids.h"
#include "window/common/ids.h"
#include "window/frame/about_dialog.h"
#include "window/frame/received_paths.h"
#include "window/frame/shell_commands.h"
#include "window/picture/options_dialog.h"

namespace window {

namespace {

// The failure text of the hand-over server, fixed English like the usage text.
constexpr const wchar_t* kPipeServerFailure = L"Server - can not create a pipe";

// A path handed over by a second start, travelling with its message.
struct PathRecord : MessageRecord {
  explicit PathRecord(std::wstring p) : path(std::move(p)) {}
  std::wstring path;
};

// The file list of a drop as the drag source sent it ("text/uri-list"):
// wxFileDataObject alone gives the names decoded by wx's file-name
// conversion, which follows the locale.
class RawFileData : public wxFileDataObject {
 public:
  bool SetData(size_t size, const void* buf) override {
    raw_.assign(static_cast<const char*>(buf), size);
    return wxFileDataObject::SetData(size, buf);
  }
  const std::string& Raw() const { return raw_; }

 private:
  std::string raw_;
};

// Files dropped on the window go to the dialog's drop handler.
class FileDrop : public wxDropTarget {
 public:
  explicit FileDrop(std::function<void(const std::vector<std::wstring>&)> onDrop)
      : wxDropTarget(new RawFileData), onDrop_(std::move(onDrop)) {}
  wxDragResult OnData(wxCoord, wxCoord, wxDragResult result) override {
    if (!GetData()) return wxDragNone;
    onDrop_(PathsFromUriList(static_cast<RawFileData*>(GetDataObject())->Raw()));
    return result;
  }

 private:
  std::function<void(const std::vector<std::wstring>&)> onDrop_;
};

// Whether the focus lies in `control` or in one of its parts.
bool HasFocusIn(const wxWindow* control) {
  for (const wxWindow* w = wxWindow::FindFocus(); w != nullptr && control != nullptr; w = w->GetParent()) {
    if (w == control) return true;
  }
  return false;
}

}  // namespace

CTamberlynDlg::CTamberlynDlg(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Dialog"),
      loadTimer_(this, kLoadTimerId),
      busyTimer_(this, kBusyTimerId),
      boxes_(this),
      channel_(QueueToWindow(this)) {
  panel_ = new wxPanel(this, wxID_ANY);
  // The template's font; fontconfig picks the nearest installed face.
  panel_->SetFont(wxFontInfo(9).FaceName("Segoe UI"));
  const wxSize probe = panel_->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = (probe.x / 26 + 1) / 2;
  baseY_ = panel_->GetCharHeight();

  CreateControls();
  CreateMenus();

  panelControls_ = PanelDialogControls{panel_, list_, addFiles_, exportCount_, controls_[kIdDestLabel], &loadTimer_,
                                       [this](bool on, const std::wstring& text) { ShowBusyProgress(on, text); },
                                       [this](bool busy) { SetDedupBusy(busy); },
                                       [this](const Rect& rect) { MovePreviewHost(rect); }};
  panelView_ = std::make_unique<PstPanelWxView>(panelControls_, texts_);
  pstPanel_ = std::make_unique<CPstPanel>(*panelView_, channel_, boxes_, texts_, app::theSettings);
  panelView_->SetPanel(pstPanel_.get());
  CPstPanel* panel = pstPanel_.get();
  preview_ = std::make_unique<MessagePreviewLoader>(
      *this, channel_, [panel](const tovrin::PstMessageInfo& row, std::wstring& htmlPath, std::wstring& folder) {
        std::string error;
        if (panel->LoadPreview(row, htmlPath, folder, error)) return ProtectPreviewPage(htmlPath);
        // A preview always belongs to the selected row: what the engine
        // could not show is said in words under the row's own headers.
        if (!folder.empty()) tovrin::DeleteFolderTree(folder);
        return WriteNoticePage(row, PreviewNotice(error), htmlPath, folder) && ProtectPreviewPage(htmlPath);
      });
  pstPanel_->SetPreviewHooks([this] { preview_->Stop(); },
                             [this] {
                               preview_->ClearShown();
                               previewHost_.NavigateBlank();
                             });

  router_.On(kMsgArchiveOpened, [this](PostedMessage& m) -> int64_t {
    OnArchiveOpened(m.wParam != 0);
    return 0;
  });
  router_.On(kMsgFolderCounts, [this](PostedMessage& m) -> int64_t {
    pstPanel_->OnFolderCounts(m.wParam != 0);
    return 0;
  });
  router_.On(kMsgHandoverPath, [this](PostedMessage& m) -> int64_t {
    if (auto* rec = dynamic_cast<PathRecord*>(m.record.get())) HandleReceivedPath(rec->path);
    return 0;
  });
  router_.On(kMsgMessageChunk, [this](PostedMessage& m) -> int64_t {
    if (auto* chunk = dynamic_cast<MessageChunk*>(m.record.get())) pstPanel_->OnMessageChunk(*chunk);
    return 0;
  });
  router_.On(kMsgMessageLoadDone, [this](PostedMessage& m) -> int64_t {
    pstPanel_->OnMessageLoadDone(static_cast<int>(static_cast<uint32_t>(m.wParam)));
    return 0;
  });
  router_.On(kMsgAddPath, [this](PostedMessage& m) -> int64_t {
    if (auto* rec = dynamic_cast<PathRecord*>(m.record.get())) OnAddPathMessage(rec->path);
    return 0;
  });
  router_.On(kMsgCommandLine, [this](PostedMessage& m) -> int64_t {
    if (auto* rec = dynamic_cast<PathRecord*>(m.record.get())) OnCommandLineMessage(rec->path);
    return 0;
  });
  router_.On(kMsgFolderScanDone, [this](PostedMessage&) -> int64_t {
    OnFolderScanDone();
    return 0;
  });
  router_.On(kMsgPreviewLoaded, [this](PostedMessage& m) -> int64_t {
    if (dynamic_cast<PreviewResult*>(m.record.get()) != nullptr) {
      preview_->OnLoaded(std::unique_ptr<PreviewResult>(static_cast<PreviewResult*>(m.record.release())));
    }
    return 0;
  });
  router_.On(kMsgCreateHtmlPreview, [this](PostedMessage&) -> int64_t {
    CreateHtmlPreview();
    return 0;
  });
  router_.On(kMsgDedupProgress, [this](PostedMessage& m) -> int64_t {
    OnDedupProgress(static_cast<int>(m.wParam));
    return 0;
  });
  router_.On(kMsgDedupCount, [this](PostedMessage& m) -> int64_t {
    int done = 0;
    int total = 0;
    UnpackDedupCount(m.lParam, done, total);
    OnDedupCount(static_cast<int>(m.wParam), done, total);
    return 0;
  });
  router_.On(kMsgDedupDone, [this](PostedMessage& m) -> int64_t {
    if (auto* rec = dynamic_cast<DedupResultRecord*>(m.record.get())) OnDedupDone(rec->result);
    return 0;
  });
  online_ = std::make_unique<OnlineCommands>(*this, *controls_[kIdPromo], texts_, boxes_, channel_,
                                             [this] { LayoutControls(); });
  online_->RegisterHandlers(router_);
  // The update thread may find something while the window is being built;
  // its notice waits in the queue until the window runs.
  online_->ListenToUpdateThread();
  scanner_ = std::make_unique<FolderScanner>(
      [this](const std::wstring& path) { channel_.Send(kMsgAddPath, 0, 0, std::make_unique<PathRecord>(path)); },
      [this] { channel_.Post(kMsgFolderScanDone, 0, 0); });

  // Every worker stops here, in the fixed order, before any member it uses
  // is destroyed.
  workers_.Register(WorkerSlot::kPreviewLoader, [this] { preview_->Stop(); });
  workers_.Register(WorkerSlot::kMessageLoader, [this] { pstPanel_->StopMessageLoad(); });
  workers_.Register(WorkerSlot::kFolderCount, [this] { pstPanel_->StopFolderPreload(); });
  workers_.Register(WorkerSlot::kFolderScan, [this] { scanner_->Stop(); });
  workers_.Register(WorkerSlot::kArchiveOpen, [this] { opener_.Join(); });
  workers_.Register(WorkerSlot::kPipeServer, [this] { pipeServer_.Stop(); });

  Bind(EVT_WINDOW_MESSAGE, &CTamberlynDlg::OnWindowMessage, this);
  Bind(wxEVT_CLOSE_WINDOW, &CTamberlynDlg::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CTamberlynDlg::OnCharHook, this);
  Bind(EVT_THUMBNAIL_LCLICKED, &CTamberlynDlg::OnThumbnailClicked, this);
  Bind(wxEVT_TIMER, &CTamberlynDlg::OnTimer, this);
  Bind(wxEVT_MENU, &CTamberlynDlg::OnCommand, this);
  Bind(wxEVT_BUTTON, &CTamberlynDlg::OnCommand, this);
  panel_->Bind(wxEVT_SIZE, &CTamberlynDlg::OnSize, this);

  OnInitDialog();
}

CTamberlynDlg::~CTamberlynDlg() { Shutdown(); }

void CTamberlynDlg::CreateControls() {
  auto at = [this](int id) { return ToWx(DialogUnitsToPixels(DialogTemplateRects().at(id), baseX_, baseY_)); };
  auto add = [this](wxWindow* w) {
    controls_[w->GetId()] = w;
    return w;
  };
  list_ = new CThumbsListCtrl(panel_, kIdList, at(kIdList).GetPosition(), at(kIdList).GetSize(),
                              [this]() -> const std::vector<tovrin::PstMessageInfo>* {
                                return pstPanel_ ? &pstPanel_->Archive().messages : nullptr;
                              });
  SetAccessibleName(list_, "Messages");
  add(list_);

  auto button = [&](int id, const wxString& text) {
    auto* b = new wxButton(panel_, id, text, at(id).GetPosition(), at(id).GetSize());
    add(b);
    return b;
  };
  auto label = [&](int id, const wxString& text, long style) {
    auto* s = new wxStaticText(panel_, id, text, at(id).GetPosition(), at(id).GetSize(), style | wxST_NO_AUTORESIZE);
    add(s);
    return s;
  };
  addFiles_ = button(kIdAddFiles, "Add File(s)...");
  button(kIdAddFolder, "Add Folder...");
  button(kIdRemoveSelected, "Remove Selected")->Disable();
  button(kIdRemoveAll, "Remove all")->Disable();
  exportCount_ = label(kIdExportCount, wxString(), wxALIGN_RIGHT);
  picturePreview_ = new CDIBStatic(panel_, kIdPicturePreview, at(kIdPicturePreview).GetPosition(),
                                   at(kIdPicturePreview).GetSize());
  SetAccessibleName(picturePreview_, "Picture preview");
  add(picturePreview_);
  tab_ = new wxNotebook(panel_, kIdTab, at(kIdTab).GetPosition(), at(kIdTab).GetSize());
  pictureView_ = std::make_unique<PicturePagesView>(
      tab_, texts_,
      PicturePagesView::Host{[this] { return picturePreview_; }, [this] { return picturePath_; },
                             [this] {
                               pstPanel_->ApplyExportMode();
                               pstPanel_->UpdateExportCount();
                             }});
  add(tab_);
  label(kIdDestLabel, "Destination", wxALIGN_RIGHT | wxST_ELLIPSIZE_END);
  destCombo_ = new wxComboBox(panel_, kIdDestCombo, wxString(), at(kIdDestCombo).GetPosition(),
                              wxSize(at(kIdDestCombo).width, -1), 0, nullptr, wxCB_DROPDOWN);
  add(destCombo_);
  // Browse shows an icon on Windows; here it carries the usual ellipsis.
  button(kIdBrowse, "...");
  button(kIdOptions, "Options");
  start_ = button(kIdStart, "Start");
  start_->SetDefault();
  start_->SetFont(panel_->GetFont().Bold());
  add(new wxCheckBox(panel_, kIdUseFolderStructure, "Use folder structure in output folder",
                     at(kIdUseFolderStructure).GetPosition(), at(kIdUseFolderStructure).GetSize()));
  status_ = label(kIdStatusText, wxString(), wxALIGN_RIGHT);
  progress_ = new wxGauge(panel_, kIdProgress, 100, at(kIdProgress).GetPosition(), at(kIdProgress).GetSize());
  progress_->Hide();
  add(progress_);
  // Not yet: the promotion button's picture and command come with the
  // online services; until then it stays hidden.
  button(kIdPromo, wxString())->Hide();
  for (int id : {kIdViewThumbnails, kIdViewList, kIdViewDetails, kIdViewLargeIcons, kIdViewSmallIcons}) {
    button(id, wxString());
  }
  controls_[kIdViewLargeIcons]->Hide();
  controls_[kIdViewSmallIcons]->Hide();

  // Names for assistive tools where a control has no caption of its own: the
  // English text of the key that names it.
  SetAccessibleName(destCombo_, ToWx(texts_.English(L"IDC_STATIC_DEST")));
  SetAccessibleName(controls_[kIdBrowse], ToWx(texts_.English(L"IDC_BROWSE")));
  SetAccessibleName(progress_, "Progress");
  SetAccessibleName(controls_[kIdPromo], "Promotion");
  SetAccessibleName(controls_[kIdViewThumbnails], ToWx(texts_.English(L"IDC_VIEW_THUMB")));
  SetAccessibleName(controls_[kIdViewList], ToWx(texts_.English(L"IDC_VIEW_LIST")));
  SetAccessibleName(controls_[kIdViewDetails], ToWx(texts_.English(L"IDC_VIEW_REPORT")));
  SetAccessibleName(controls_[kIdViewLargeIcons], ToWx(texts_.English(L"IDC_VIEW_LARGE")));
  SetAccessibleName(controls_[kIdViewSmallIcons], ToWx(texts_.English(L"IDC_VIEW_SMALL")));
}

void CTamberlynDlg::CreateMenus() {
  auto item = [](wxMenu* menu, int command, const wxString& text) { menu->Append(ToWxId(command), text); };
  auto* file = new wxMenu;
  item(file, kIdAddFiles, "A&dd File(s)...");
  item(file, kIdAddFolder, "Add F&older...");
  item(file, kIdRemoveSelected, "Remove &Selected");
  item(file, kIdRemoveAll, "Remove &All");
  file->AppendSeparator();
  item(file, kCmdExit, "&Exit");
  auto* view = new wxMenu;
  item(view, kIdViewThumbnails, "&Thumbnails");
  item(view, kIdViewSmallIcons, "&Small Icons");
  item(view, kIdViewDetails, "Details");
  // The maker's menu: its entries come with the online services (not yet).
  auto* maker = new wxMenu;
  maker->AppendSeparator();
  auto* help = new wxMenu;
  item(help, kCmdContents, "&Contents");
  item(help, kCmdSendFeedback, "&Send feedback");
  item(help, kCmdSendLog, "&Send log to support");
  help->AppendSeparator();
  item(help, kCmdAbout, "&About");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(view, "&View");
  bar->Append(maker, "Brindlewax");
  bar->Append(help, "&Help");
  SetMenuBar(bar);
}

void CTamberlynDlg::OnInitDialog() {
  // The template's layout at the template's client size, recorded once.
  const Size templateClient{DialogUnitsToPixels({0, 0, kDialogTemplateSize.width, kDialogTemplateSize.height},
                                                baseX_, baseY_)
                                .width,
                            DialogUnitsToPixels({0, 0, kDialogTemplateSize.width, kDialogTemplateSize.height},
                                                baseX_, baseY_)
                                .height};
  if (Anchors().Empty()) {
    std::map<int, Rect> rects;
    for (const auto& [id, w] : controls_) rects[id] = FromWx(w->GetRect());
    rects[kIdDestCombo].height = DialogUnitsToPixels(DialogTemplateRects().at(kIdDestCombo), baseX_, baseY_).height;
    Anchors().Record(rects, templateClient);
  }
  SetClientSize(templateClient.width, templateClient.height);

  textState_.pages = pictureView_->Pages();
  textState_.destination.Add(texts_.Get(L"OVERWRITE_DIR"));

  app::GetLocaleManager()->SelectLanguageByName(app::theSettings.Locale);
  UpdateCaption();
  tab_->SetSelection(0);

  // Start 1.45 times as wide and 30 pixels higher than the template, never
  // beyond the screen, and never smaller than the screen allows.
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect work = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const Size workArea{work.width, work.height};
  const Size initial = InitialWindowSize(Size{GetSize().x, GetSize().y}, workArea);
  const Size minimum = MinimumWindowSize(workArea);
  SetMinSize(wxSize(minimum.width, minimum.height));
  SetSize(wxRect(work.x + (work.width - initial.width) / 2, work.y + (work.height - initial.height) / 2,
                 initial.width, initial.height));

  // The archive panel's own controls.
  for (int id : {kIdAddFolder, kIdRemoveSelected, kIdRemoveAll, kIdViewThumbnails, kIdViewLargeIcons,
                 kIdViewSmallIcons, kIdViewList, kIdViewDetails, kIdPicturePreview, kIdUseFolderStructure}) {
    controls_[id]->Hide();
  }
  panelView_->CreateControls();
  list_->SetupColumns(panelView_->ColumnTitles());
  auto drop = [this](const std::vector<std::wstring>& files) { OnDropFiles(files); };
  panel_->SetDropTarget(new FileDrop(drop));
  list_->SetDropTarget(new FileDrop(drop));
  waitDlg_ = new CWaitDlg(this, texts_, [this] { StopFolderScan(); });
  tab_->Hide();
  pstPanel_->ApplyExportMode();
  pstPanel_->UpdateExportCount();
  addFiles_->SetLabel(ToWx(texts_.Get(L"PST_OPEN_FILE")));
  ApplyMnemonics();
  ApplyTabOrder();
  for (wxWindow* w : {static_cast<wxWindow*>(panel_), panelView_->SplitterBar()}) {
    w->Bind(wxEVT_LEFT_DOWN, &CTamberlynDlg::OnMouse, this);
    w->Bind(wxEVT_LEFT_UP, &CTamberlynDlg::OnMouse, this);
    w->Bind(wxEVT_MOTION, &CTamberlynDlg::OnMouse, this);
  }
  panel_->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { pstPanel_->EndSplitterDrag(); });

  // Not yet: the button pictures.
  LoadSettings();
  online_->BuildMenu(*GetMenuBar());
  // The menus the online services add take their keys first.
  ApplyMnemonics();
  online_->StartPromotionProbe();
  LayoutControls();
  HandleStartupArgument();
  list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { OnListSelectionChanged(); });
  // The browser is made once the window is up.
  channel_.Post(kMsgCreateHtmlPreview, 0, 0);

  const bool listening = pipeServer_.Start([this](const std::wstring& path) {
    channel_.Send(kMsgHandoverPath, 0, 0, std::make_unique<PathRecord>(path));
  });
  if (!listening) {
    boxes_.Show(kPipeServerFailure, app::CTamberlynApp::GetAppName(), MessageIcon::kNone);
  }
  online_->OfferPartnerDeals();
  online_->PostCrashOffer();
}

void CTamberlynDlg::RunModal() {
  Show();
  wxTheApp->SetTopWindow(this);
  wxTheApp->SetExitOnFrameDelete(true);
  wxTheApp->OnRun();
}

void CTamberlynDlg::OnCharHook(wxKeyEvent& event) {
  // Escape never closes the window, whichever control has the focus.
  if (event.GetKeyCode() == WXK_ESCAPE) return;
  // Ctrl+A selects every row only in the list; in a text field it is the
  // field's own (its text), and the list and the preview stay as they are.
  if (event.GetKeyCode() == 'A' && event.ControlDown() && HasFocusIn(list_) && list_->ItemCount() > 0) {
    list_->SelectAll();
    return;
  }
  event.Skip();
}

void CTamberlynDlg::OnClose(wxCloseEvent&) {
  Shutdown();
  Destroy();
}

void CTamberlynDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  loadTimer_.Stop();
  busyTimer_.Stop();
  // No worker may wait for the window any more, then each is stopped and
  // joined while everything it uses still exists.
  channel_.Close();
  online_->Shutdown();
  // A busy run is stopped and joined while the panel it reads still exists;
  // what it wrote so far stays as it is.
  pstPanel_->StopDedup();
  workers_.StopAll();
  SaveSettings();
}

void CTamberlynDlg::OnWindowMessage(WindowMessageEvent& event) {
  if (shutDown_) return;  // the event frees what it carries
  router_.Dispatch(event.Take());
}

void CTamberlynDlg::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == kBusyTimerId) {
    progress_->Pulse();
  } else if (event.GetId() == kLoadTimerId) {
    pstPanel_->OnLoadTimer();
  }
}

void CTamberlynDlg::OnCommand(wxCommandEvent& event) {
  switch (FromWxId(event.GetId())) {
    case kCmdExit:
      Close();
      break;
    // Modal dialogs open after the click's handler has returned, so whatever
    // delivered the click (an assistive tool among them) is not held up
    // while the dialog runs.
    case kCmdAbout:
      CallAfter(&CTamberlynDlg::OnAbout);
      break;
    case kCmdContents:
      app::theApp.WinHelp(0, 0);
      break;
    case kCmdSendFeedback:
      OpenFeedbackMail(texts_);
      break;
    case kIdOptions:
      CallAfter(&CTamberlynDlg::OnOptions);
      break;
    case kIdPreviewCommand:
      CallAfter(&CTamberlynDlg::OnPreview);
      break;
    case kIdRemoveSelected:
    case kIdRemoveAll:
      OnRemoveSelected();
      break;
    case kIdAddFiles:
    case kIdAddFolder:
      CallAfter(&CTamberlynDlg::OnAddFiles);
      break;
    case kIdBrowse:
      CallAfter(&CTamberlynDlg::OnBrowseDestination);
      break;
    case kIdStart:
      CallAfter(&CTamberlynDlg::OnStart);
      break;
    // Not yet: the view modes come with their issue.
    default:
      if (online_->HandleCommand(FromWxId(event.GetId()))) break;
      event.Skip();
      break;
  }
}

void CTamberlynDlg::OnRemoveSelected() {
  list_->UnselectAll();
  pstPanel_->UpdateExportCount();
}

void CTamberlynDlg::OnAbout() { ShowAboutBox(this, texts_); }

void CTamberlynDlg::OnOptions() {
  RunOptionsDialog(this, texts_, [this] { UpdateCaption(); });
}

}  // namespace window
