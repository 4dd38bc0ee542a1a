#include "window/frame/main_dialog.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/webview.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "app/application.h"
#include "app/diag_log.h"
#include "app/locale_manager.h"
#include "app/settings.h"
#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"
#include "picture/engine/picture_batch.h"
#include "picture/image_format.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/frame/accessibility_wx.h"
#include "window/frame/command_ids.h"
#include "window/frame/dialog_settings.h"
#include "window/frame/about_dialog.h"
#include "window/archive_panel/file_exist_dialog.h"
#include "window/frame/ids.h"
#include "window/online/online_commands_wx.h"
#include "window/picture/options_dialog.h"
#include "window/picture/preview_dialog.h"
#include "window/frame/mnemonics.h"
#include "window/frame/received_paths.h"
#include "window/archive_panel/run_texts.h"
#include "window/frame/shell_commands.h"

namespace window {

namespace {

// The failure text of the hand-over server, fixed English like the usage text.
constexpr const wchar_t* kPipeServerFailure = L"Server - can not create a pipe";

// The marquee of the busy indicator.
constexpr int kBusyTimerId = 32514;
constexpr int kBusyTimerPeriodMs = 30;

// Lets a button's caption end in an ellipsis where the button is narrower
// than its text, instead of widening the button beyond the window. The
// button's best size stays that of the whole caption. GTK makes a new label
// whenever the caption changes, so this is done after every change.
void EllipsizeButtonCaption(wxWindow* button) {
  GtkWidget* const widget = button != nullptr ? button->GetHandle() : nullptr;
  if (widget == nullptr || !GTK_IS_BIN(widget)) return;
  GtkWidget* const child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && GTK_IS_LABEL(child)) gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
}

// The layout record: taken once per process from the template's layout.
AnchorLayout& Anchors() {
  static AnchorLayout anchors;
  return anchors;
}

// A path handed over by a second start, travelling with its message.
struct PathRecord : MessageRecord {
  explicit PathRecord(std::wstring p) : path(std::move(p)) {}
  std::wstring path;
};

bool IsExistingFolder(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::ToFsPath(path), ec);
}

// A path made absolute, so a relative one from a drop or a hand-over names
// the same file whatever the working folder; no length limit applies.
std::wstring FullPath(const std::wstring& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(platform::ToFsPath(path), ec);
  return ec ? path : platform::FromFsPath(full.lexically_normal());
}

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

bool CTamberlynDlg::CreateHtmlPreview() {
  if (previewHost_.Exists()) return true;
  if (previewHostTried_) return false;
  previewHostTried_ = true;
  auto placeholder = controls_.find(kIdPicturePreview);
  if (placeholder == controls_.end()) return false;
  Rect rect = FromWx(placeholder->second->GetRect());
  placeholder->second->Hide();
  // Where the panel's layout puts it, when the options group is laid out.
  if (const auto& options = pstPanel_->CurrentLayout().options) rect = options->preview;
  if (previewHost_.Create(panel_, rect, kIdPreviewHost)) {
    pstPanel_->Layout();
    ApplyTabOrder();
    return true;
  }
  tovrin::LogEventW(L"preview_host_failed", previewHost_.LastError().c_str());
  if (!previewFailureShown_) {
    previewFailureShown_ = true;
    std::wstring text = previewHost_.LastError();
    if (text.empty()) text = L"WebBrowser control could not be created.";
    text += L"\n\nThe program will run without HTML preview.";
    boxes_.Show(text, app::CTamberlynApp::GetAppName(), MessageIcon::kExclamation);
    placeholder->second->Show();
  }
  return false;
}

void CTamberlynDlg::OnListSelectionChanged() {
  pstPanel_->UpdateExportCount();
  // Every change re-asks for the first selected row. With none selected
  // (an empty folder among them) the preview is cleared: it never shows a
  // message that is not selected.
  if (list_->GetSelectedItemsCount() == 0) {
    preview_->Request(nullptr);
    return;
  }
  const std::vector<int> rows = list_->SelectedRowData();
  tovrin::PstMessageInfo row;
  const bool found = pstPanel_->ArchiveOpen() && !rows.empty() && pstPanel_->CopyMessageRow(rows.front(), row);
  preview_->Request(found ? &row : nullptr);
}

void CTamberlynDlg::RunModal() {
  Show();
  wxTheApp->SetTopWindow(this);
  wxTheApp->SetExitOnFrameDelete(true);
  wxTheApp->OnRun();
}

void CTamberlynDlg::UpdateCaption() {
  SetTitle(ToWx(CaptionText(texts_)));
  ApplyMenuLanguage();
  ApplyLanguage();
}

void CTamberlynDlg::ApplyMenuLanguage() {
  wxMenuBar* bar = GetMenuBar();
  if (bar == nullptr) return;
  const MenuTexts menu = BuildMenuTexts(texts_);
  for (const MenuTitleText& title : menu.titles) {
    if (title.position < static_cast<int>(bar->GetMenuCount())) {
      bar->SetMenuLabel(static_cast<size_t>(title.position), ToWx(title.text));
    }
  }
  for (const MenuItemText& item : menu.items) {
    const int id = ToWxId(item.command);
    if (id < 0) continue;
    if (wxMenuItem* entry = bar->FindItem(id)) entry->SetItemLabel(ToWx(item.text));
  }
}

void CTamberlynDlg::ApplyLanguage() {
  PullDestination();
  ApplyLanguageTexts(textState_, texts_, [this] { pstPanel_->UpdateExportCount(); });
  for (const auto& [id, text] : textState_.controlTexts) {
    const auto it = controls_.find(id);
    if (it != controls_.end()) it->second->SetLabel(ToWx(text));
  }
  PushDestination();
  if (tab_->GetPageCount() > 0 && !textState_.tabs.empty()) tab_->SetPageText(0, ToWx(textState_.tabs[0]));
  pstPanel_->RefreshTexts();
  if (waitDlg_ != nullptr) waitDlg_->ApplyLanguage();
  addFiles_->SetLabel(ToWx(texts_.Get(L"PST_OPEN_FILE")));
  ApplyMnemonics();
  status_->SetLabel(ToWx(statusText_));
  pictureView_->Sync();
  LayoutControls();
}

void CTamberlynDlg::PullDestination() {
  textState_.destination.selection = destCombo_->GetSelection();
  textState_.destination.text = DestinationText();
}

wxString CTamberlynDlg::ShowDestination(const std::wstring& path) {
  if (platform::HasEscapedBytes(path)) shownDestinations_[platform::DisplayPath(path)] = path;
  return ToWx(path);
}

std::wstring CTamberlynDlg::DestinationText() const {
  const std::wstring shown = FromWx(destCombo_->GetValue());
  const auto it = shownDestinations_.find(shown);
  return it == shownDestinations_.end() ? shown : it->second;
}

void CTamberlynDlg::PushDestination() {
  const ComboModel& dest = textState_.destination;
  destCombo_->Clear();
  for (const std::wstring& entry : dest.entries) destCombo_->Append(ShowDestination(entry));
  if (dest.selection >= 0) {
    destCombo_->SetSelection(dest.selection);
  } else {
    destCombo_->ChangeValue(ShowDestination(dest.text));
  }
}

void CTamberlynDlg::LoadSettings() {
  PullDestination();
  LoadDialogSettings({&textState_.destination, textState_.pages.resize, textState_.pages.convert, &app::theSettings},
                     texts_.Get(L"OVERWRITE_DIR"));
  PushDestination();
  pictureView_->Sync();
}

void CTamberlynDlg::SaveSettings() {
  PullDestination();
  SaveDialogSettings({&textState_.destination, textState_.pages.resize, textState_.pages.convert, &app::theSettings},
                     texts_.Get(L"OVERWRITE_DIR"));
}

void CTamberlynDlg::LayoutControls() {
  if (Anchors().Empty() || pstPanel_ == nullptr) return;
  const wxSize client = panel_->GetClientSize();
  const Size size{client.x, client.y};
  std::map<int, Rect> rects = Anchors().Apply(size);
  std::map<int, int> needed;
  for (int id : {kIdAddFiles, kIdOptions, kIdStart}) needed[id] = controls_[id]->GetBestSize().x;
  needed[kIdDestLabel] = controls_[kIdDestLabel]->GetTextExtent(controls_[kIdDestLabel]->GetLabel()).x + 4;
  FitCaptions(rects, needed);
  // A caption the row cannot hold whole ends in an ellipsis; its full text
  // stays the control's text and accessible name.
  for (int id : {kIdAddFiles, kIdOptions, kIdStart}) EllipsizeButtonCaption(controls_[id]);
  for (const auto& [id, rect] : rects) {
    wxWindow* w = controls_[id];
    Rect r = rect;
    // A combo box's template height holds its drop-down list; on screen it
    // keeps its own height.
    if (id == kIdDestCombo) r.height = w->GetBestSize().y;
    w->SetSize(ToWx(r));
  }
  // The Destination label sits at the middle of its combo box.
  if (rects.count(kIdDestLabel) != 0 && rects.count(kIdDestCombo) != 0) {
    wxWindow* label = controls_[kIdDestLabel];
    const int h = label->GetBestSize().y;
    const wxRect combo = destCombo_->GetRect();
    label->SetSize(rects[kIdDestLabel].x, combo.y + (combo.height - h) / 2, rects[kIdDestLabel].width, h);
  }
  const PreviewAndTab moved = ArrangePreviewAndTab(size, rects[kIdPicturePreview]);
  if (moved.tab) tab_->SetSize(ToWx(*moved.tab));
  if (moved.preview) controls_[kIdPicturePreview]->SetSize(ToWx(*moved.preview));
  if (panelView_->SplitterBar() != nullptr) pstPanel_->Layout();
  panel_->Refresh();
}

void CTamberlynDlg::OnSize(wxSizeEvent& event) {
  event.Skip();
  LayoutControls();
}

namespace {

// Whether the focus lies in `control` or in one of its parts.
bool HasFocusIn(const wxWindow* control) {
  for (const wxWindow* w = wxWindow::FindFocus(); w != nullptr && control != nullptr; w = w->GetParent()) {
    if (w == control) return true;
  }
  return false;
}

}  // namespace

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

void CTamberlynDlg::OnStart() {
  if (pstPanel_->DedupRunning()) {
    pstPanel_->RequestDedupStop();
    return;
  }
  const std::wstring destination = DestinationText();
  const std::wstring overwrite = texts_.Get(L"OVERWRITE_DIR");
  if (const wchar_t* error =
          CheckStartRequest(destination, pstPanel_->ArchiveOpen(), pstPanel_->GetSelectedMessageCount())) {
    boxes_.Show(texts_.Get(error), texts_.Get(L"WARING"), MessageIcon::kExclamation);
    return;
  }
  SaveSettings();
  PullDestination();
  progress_->SetRange(kDedupProgressRange);
  progress_->SetValue(0);
  progress_->Show();
  Update();
  const std::wstring folder = ResolveDestinationFolder(destination, overwrite, pstPanel_->SourcePath());
  bool started = false;
  if (folder.empty()) {
    // The source's own folder, with no archive open.
    boxes_.Show(texts_.Get(L"ERR_NOFILES"), texts_.Get(L"WARING"), MessageIcon::kExclamation);
  } else {
    started = pstPanel_->StartDedup(folder, [this](const std::wstring& path) { return AskOverwrite(path); });
  }
  if (!started) {
    progress_->Hide();
    status_->SetLabel(wxString());
  }
}

int CTamberlynDlg::AskOverwrite(const std::wstring& path) {
  CFileExistDlg dialog(this, texts_);
  dialog.filePath = path;
  dialog.DoModal();
  return dialog.choice;
}

void CTamberlynDlg::SetDedupBusy(bool busy) {
  start_->SetLabel(ToWx(texts_.Get(busy ? L"IDC_STOP" : L"IDC_START")));
  ApplyMnemonics();
  addFiles_->Enable(!busy);
  destCombo_->Enable(!busy);
  // The destination is the run's until it ends.
  if (auto it = controls_.find(kIdBrowse); it != controls_.end()) it->second->Enable(!busy);
  if (auto it = controls_.find(kIdOptions); it != controls_.end()) it->second->Enable(!busy);
  busyTimer_.Stop();
  runStage_ = -1;
  if (busy) {
    // The bar stays for the whole run: whatever hid it while the run was
    // being set up (the list loader stopping), it shows again from here.
    progress_->SetRange(kDedupProgressRange);
    progress_->SetValue(0);
    progress_->Show();
    LayoutControls();
  } else {
    // A run that ends, however it ends (its result, a stop when another
    // archive is shown), leaves no progress behind.
    progress_->Hide();
    status_->SetLabel(wxString());
  }
}

void CTamberlynDlg::OnDedupProgress(int stage) {
  if (!pstPanel_->DedupRunning()) return;
  runStage_ = stage;
  if (stage == kStageCollect) {
    // Until the first count of the collection arrives, the bar moves to
    // tell that the run works.
    progress_->Pulse();
    busyTimer_.Start(kBusyTimerPeriodMs);
  } else {
    busyTimer_.Stop();
    progress_->SetValue(DedupProgressPosition(stage, 0, 0));
  }
  if (!openAfterRun_.empty()) return;  // the status text says the run stops
  status_->SetLabel(ToWx(texts_.Get(DedupStageTextKey(stage))));
}

void CTamberlynDlg::OnDedupCount(int stage, int done, int total) {
  if (!pstPanel_->DedupRunning() || stage != runStage_) return;  // late news of an earlier stage
  busyTimer_.Stop();  // a count to show: the bar no longer only pulses
  progress_->SetValue(DedupProgressPosition(stage, done, total));
  if (!openAfterRun_.empty()) return;
  status_->SetLabel(ToWx(FillIn(texts_.Get(kStageCountFormat).c_str(), {texts_.Get(DedupStageTextKey(stage)), std::to_wstring(done),
                                                    std::to_wstring(total)})));
}

void CTamberlynDlg::OnDedupDone(const DedupJobResult& result) {
  DedupResultBox box;
  if (!pstPanel_->OnDedupFinished(result, box)) return;  // stale
  if (askingAboutRun_) {
    // The run ended while the user was asked about it: its box follows
    // the question rather than opening over it.
    deferredBox_ = box;
    return;
  }
  boxes_.Show(box.text, box.title, box.icon);
  // The archive the run was stopped for opens once the user has read what
  // became of the run.
  if (!openAfterRun_.empty()) {
    const std::wstring path = std::move(openAfterRun_);
    openAfterRun_.clear();
    AddPaths(path);
  }
}

void CTamberlynDlg::ApplyMnemonics() {
  std::wstring taken;
  if (wxMenuBar* bar = GetMenuBar()) {
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
      if (const wchar_t key = MnemonicOf(FromWx(bar->GetMenuLabel(i))); key != 0) taken += key;
    }
  }
  // The window's main command first, so that Start keeps its first
  // letter; then opening an archive, the options and the search. (The
  // panel's Search button comes only after the panel's controls are made.)
  std::vector<wxWindow*> buttons = {start_, addFiles_, controls_[kIdOptions],
                                    panelView_ ? panelView_->ApplyButton() : nullptr};
  std::erase(buttons, nullptr);
  std::vector<std::wstring> captions;
  for (wxWindow* button : buttons) captions.push_back(FromWx(button->GetLabel()));
  const std::vector<std::wstring> marked = mnemonics_.Mark(captions, taken);
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (marked[i] != captions[i]) buttons[i]->SetLabel(ToWx(marked[i]));
  }
}

void CTamberlynDlg::ApplyTabOrder() {
  if (!panelView_) return;
  std::vector<wxWindow*> order = panelView_->ReadingOrder(list_, addFiles_, previewHost_.View());
  for (int id : {kIdDestCombo, kIdBrowse, kIdOptions, kIdStart}) order.push_back(controls_[id]);
  for (size_t i = 1; i < order.size(); ++i) order[i]->MoveAfterInTabOrder(order[i - 1]);
}

void CTamberlynDlg::AskAboutRunningRun(const std::wstring& path) {
  if (shutDown_) return;
  if (!pstPanel_->DedupRunning()) {
    // The run ended while the question waited its turn: nothing to ask.
    AddPaths(path);
    return;
  }
  if (askingAboutRun_) {
    app::WriteLogLineF(L"jqd.handover.ignored", "%s", platform::WideToUtf8(path).c_str());
    return;
  }
  askingAboutRun_ = true;
  const bool stop = boxes_.Ask(FillIn(texts_.Get(kHandOverQuestionFormat).c_str(), {path}),
                               app::CTamberlynApp::GetAppName(), texts_.Get(kHandOverStop), texts_.Get(kHandOverKeep));
  askingAboutRun_ = false;
  if (shutDown_) return;
  if (deferredBox_) {
    const DedupResultBox box = *deferredBox_;
    deferredBox_.reset();
    boxes_.Show(box.text, box.title, box.icon);
  }
  if (!stop) {
    app::WriteLogLineF(L"jqd.handover.kept", "%s", platform::WideToUtf8(path).c_str());
    return;
  }
  if (!pstPanel_->DedupRunning()) {
    AddPaths(path);
    return;
  }
  app::WriteLogLineF(L"jqd.handover.stop", "%s", platform::WideToUtf8(path).c_str());
  openAfterRun_ = path;
  pstPanel_->RequestDedupStop();
  status_->SetLabel(ToWx(texts_.Get(kRunStopping)));
}

void CTamberlynDlg::OnRemoveSelected() {
  list_->UnselectAll();
  pstPanel_->UpdateExportCount();
}

void CTamberlynDlg::OnAbout() { ShowAboutBox(this, texts_); }

void CTamberlynDlg::OnOptions() {
  RunOptionsDialog(this, texts_, [this] { UpdateCaption(); });
}

void CTamberlynDlg::HandleStartupArgument() {
  const std::wstring& text = app::theApp.GetCommandLineText();
  if (text.size() < 2) return;
  HandleReceivedPath(text.substr(1, text.size() - 2));
}

void CTamberlynDlg::HandleReceivedPath(const std::wstring& received) {
  const std::wstring path = FullPath(received);
  if (IsExistingFolder(path)) {
    AddFolder(path);
  } else if (IsArchivePath(path)) {
    AddPaths(path);
  }
}

void CTamberlynDlg::OnAddFiles() {
  // Add folder shows the same dialog: it picks one archive, not a folder.
  // Titled as the button that opens it, without its ellipsis.
  std::wstring title = texts_.Get(L"PST_OPEN_FILE");
  while (!title.empty() && (title.back() == L'.' || title.back() == L'\u2026' || title.back() == L' ')) title.pop_back();
  wxFileDialog dialog(this, ToWx(title), wxString(), wxString(), "Outlook data files (*.pst;*.ost)|*.pst;*.ost",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxRESIZE_BORDER);
  if (dialog.ShowModal() != wxID_OK) return;
  AddPaths(ChosenPath(dialog));
}

void CTamberlynDlg::OnDropFiles(const std::vector<std::wstring>& files) {
  // Only the first file counts; a folder is no archive.
  if (files.empty()) return;
  const std::wstring path = FullPath(files[0]);
  if (IsArchivePath(path) && !IsExistingFolder(path)) AddPaths(path);
}

void CTamberlynDlg::AddFolder(const std::wstring& folder) {
  if (!waitDlg_->IsShown()) waitDlg_->CentreOnParent();
  waitDlg_->Show();
  waitDlg_->Raise();
  // A scan already running takes the folder after its own.
  scanner_->Add(folder, scanDescend_);
}

void CTamberlynDlg::ScanFolderList(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) scanner_->Add(folder, /*descend=*/true);
}

void CTamberlynDlg::OnAddPathMessage(const std::wstring& path) {
  if (!IsArchivePath(path)) return;
  list_->AddFile(path);
  if (addedPaths_++ % 10 == 0) pstPanel_->UpdateExportCount();
  // The list took the focus; the Wait dialog keeps it, and stays on top.
  if (waitDlg_->IsShown()) {
    waitDlg_->Raise();
    waitDlg_->SetFocus();
  }
}

void CTamberlynDlg::OnCommandLineMessage(const std::wstring& text) {
  if (text.size() < 2) return;
  const std::wstring path = FullPath(text.substr(1, text.size() - 2));
  if (IsExistingFolder(path)) {
    AddFolder(path);
  } else if (IsArchivePath(path)) {
    if (picturePath_.empty()) {
      picturePath_ = path;
      ShowCurrentPicture();
    }
    list_->AddFile(path);
  }
}

void CTamberlynDlg::OnThumbnailClicked(wxCommandEvent& event) {
  const auto* button = static_cast<const CThumbnailButton*>(event.GetClientData());
  if (button == nullptr) return;
  if (button->GetPath() != picturePath_) {
    picturePath_ = button->GetPath();
    ShowCurrentPicture();
  }
}

void CTamberlynDlg::ShowCurrentPicture() {
  if (picture::GetImageFormatFromExt(picturePath_) != picture::IMAGE_FORMAT_UNKNOWN)
    picturePreview_->LoadImageAsync(picturePath_);
}

void CTamberlynDlg::OnPreview() {
  // The picture on show, rendered with every option as the batch would
  // write it, read back from what was written.
  if (picturePath_.empty()) return;
  const ResizePageModel& page = pictureView_->Resize();
  picture::BatchOptions options;
  options.destination = DestinationText();
  options.overwriteOriginal = texts_.Get(L"OVERWRITE_DIR");
  const ComboModel& formats = pictureView_->Convert().formats;
  if (formats.selection >= 0 && formats.selection < formats.Count())
    options.formatText = formats.entries[static_cast<size_t>(formats.selection)];
  options.width = page.width;
  options.height = page.height;
  options.widthUnit = page.widthUnits.selection;
  options.heightUnit = page.heightUnits.selection;
  options.aspect = page.aspect;
  options.switchSides = page.switchSides;
  options.smartCrop = page.smartCrop;
  options.notSmaller = page.notSmaller;
  options.heightPriority = page.heightPriority;
  picture::StoreSizeSettings(options, app::theSettings);
  picture::CxImage shown;
  if (!picture::RenderPreview(picturePath_, options, app::theSettings, shown)) return;
  CPreviewDlg dialog(this, &shown, texts_);
  dialog.ShowModal();
}

void CTamberlynDlg::StopFolderScan() {
  scanner_->RequestStop();
  waitDlg_->Hide();
  pstPanel_->UpdateExportCount();
}

void CTamberlynDlg::OnFolderScanDone() {
  // A folder handed over after the thread's last look starts a new walk.
  if (!scanner_->Busy()) StopFolderScan();
}

namespace {

// What PickFolder's codes and log fields mean on this system: 0 a folder was
// chosen; 1 the user cancelled; 2 the chooser could not be made or shown;
// 3 the choice is no folder of the file system. The log fields keep their
// names: init is 0 (nothing to initialise), create 0 or E_FAIL when no
// chooser could be made, show 0, 0x800704C7 (cancelled) or E_FAIL, path 0 or
// E_FAIL when the choice named no existing folder.
constexpr unsigned kOk = 0;
constexpr unsigned kFail = 0x80004005u;
constexpr unsigned kCancelled = 0x800704C7u;

}  // namespace

int CTamberlynDlg::PickFolder(wxWindow* owner, const std::wstring& title, std::wstring& path) {
  unsigned create = kFail;
  unsigned show = kFail;
  unsigned pathResult = kFail;
  int result = 2;
  {
    wxDirDialog dialog(owner, title.empty() ? wxString(wxDirSelectorPromptStr) : ToWx(title), wxString(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    create = kOk;
    const int shown = dialog.ShowModal();
    if (shown == wxID_CANCEL) {
      show = kCancelled;
      result = 1;
    } else if (shown == wxID_OK) {
      show = kOk;
      const std::wstring chosen = ChosenPath(dialog);
      if (!chosen.empty() && IsExistingFolder(chosen)) {
        pathResult = kOk;
        path = chosen;
        result = 0;
      } else {
        result = 3;
      }
    }
  }
  if (result == 2 || result == 3) {
    app::WriteLogLineF(L"folder.pick.fail", "result=%d init=0x%08X create=0x%08X show=0x%08X path=0x%08X", result, kOk,
                       create, show, pathResult);
  }
  return result;
}

void CTamberlynDlg::ShowFolderPickError(int code) {
  if (code == 0 || code == 1) return;
  const wchar_t* key = code == 3 ? L"FOLDER_NO_PATH" : L"FOLDER_PICK_FAILED";
  boxes_.Show(texts_.Get(key), app::CTamberlynApp::GetAppName(), MessageIcon::kInformation);
}

void CTamberlynDlg::OnBrowseDestination() {
  std::wstring path;
  const int code = PickFolder(this, std::wstring(), path);
  if (code != 0) {
    ShowFolderPickError(code);
    return;
  }
  // No test for a duplicate entry: the new one is the last and selected.
  destCombo_->Append(ShowDestination(path));
  destCombo_->SetSelection(static_cast<int>(destCombo_->GetCount()) - 1);
  PullDestination();
}

void CTamberlynDlg::AddPaths(const std::wstring& path) {
  if (!IsArchivePath(path) || opener_.Opening()) return;
  if (pstPanel_->DedupRunning()) {
    // A run is never ended unasked. Once stopping for an archive, a newer
    // one takes its place. The question waits until whatever brought the
    // path (a drop, the hand-over server) has been answered.
    if (!openAfterRun_.empty()) {
      openAfterRun_ = path;
    } else {
      CallAfter([this, path] { AskAboutRunningRun(path); });
    }
    return;
  }
  pstPanel_->Reset();
  start_->Disable();
  addFiles_->Disable();
  ShowBusyProgress(true, texts_.Get(L"PST_LOADING_FOLDERS"));
  CPstPanel* panel = pstPanel_.get();
  if (!opener_.Start(path, [panel](const std::wstring& p, std::string& e) { return panel->OpenArchive(p, e); },
                     channel_)) {
    ShowBusyProgress(false, std::wstring());
    start_->Enable();
    addFiles_->Enable();
    pstPanel_->OpenArchiveNow(path);
  }
}

void CTamberlynDlg::OnArchiveOpened(bool ok) {
  opener_.Finished();
  ShowBusyProgress(false, std::wstring());
  start_->Enable();
  addFiles_->Enable();
  if (ok) {
    pstPanel_->ShowArchive();
  } else {
    pstPanel_->ShowOpenError(opener_.Path(), opener_.Error());
  }
}

void CTamberlynDlg::ShowBusyProgress(bool on, const std::wstring& text) {
  // While a run works the bar and the status text are the run's.
  if (pstPanel_ && pstPanel_->DedupRunning()) return;
  statusText_ = on ? text : std::wstring();
  status_->SetLabel(ToWx(statusText_));
  progress_->Show(on);
  if (on) {
    progress_->Pulse();
    busyTimer_.Start(kBusyTimerPeriodMs);
  } else {
    busyTimer_.Stop();
    progress_->SetValue(0);
  }
}

void CTamberlynDlg::OnMouse(wxMouseEvent& event) {
  auto* source = static_cast<wxWindow*>(event.GetEventObject());
  wxPoint p = event.GetPosition();
  if (source != panel_) p = panel_->ScreenToClient(source->ClientToScreen(p));
  if (event.LeftDown() && pstPanel_->HitTestSplitter(p.x, p.y)) {
    pstPanel_->BeginSplitterDrag(p.x);
    if (!panel_->HasCapture()) panel_->CaptureMouse();
    return;
  }
  if (pstPanel_->DraggingSplitter()) {
    if (event.Dragging()) {
      pstPanel_->DragSplitter(p.x);
      return;
    }
    if (event.LeftUp()) {
      pstPanel_->EndSplitterDrag();
      if (panel_->HasCapture()) panel_->ReleaseMouse();
      return;
    }
  }
  if (event.Moving()) {
    panel_->SetCursor(pstPanel_->HitTestSplitter(p.x, p.y) ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
  }
  event.Skip();
}

}  // namespace window
