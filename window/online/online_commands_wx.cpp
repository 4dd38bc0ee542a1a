/*
 * Connects the window to its online features: menu items, link commands, background jobs and the
 * dialogs they lead to. Network work goes to OnlineJobs, whose results come back as
 * kMsgOnlineJobDone messages that OnJobDone dispatches by job kind on the window's thread. The
 * update thread's notices arrive through UpdateNoticeBridge and the router handlers. Dialogs open
 * through CallAfter, after the handler that asked for them has returned. Shutdown detaches all of
 * this; the destructor also calls it.
 */
#include "window/online/online_commands_wx.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/cursor.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "app/application.h"
#include "app/diag_log.h"
#include "app/settings.h"
#include "online/links.h"
#include "online/promo.h"
#include "online/update_check.h"
#include "online/version_check.h"
#include "online/web_page.h"
#include "window/common/command_ids.h"
#include "window/common/ids.h"
#include "window/common/support_wx.h"
#include "window/online/help_menu.h"
#include "window/online/partner_deals_dialog.h"
#include "window/online/promo_dialog.h"
#include "window/online/promo_picture_job.h"
#include "window/online/report_bug_dialog.h"
#include "window/online/resource_bitmap_wx.h"
#include "window/online/update_dialog.h"

namespace window {

namespace {

// The promotion button's picture.
constexpr int kPromoButtonBitmap = 14500;

// How long the window's end waits for picture decodes it no longer needs.
constexpr std::chrono::seconds kPromoDecodesEndWait{5};

// Seven days between two showings of the partner deals.
constexpr int64_t kPartnerDealsInterval = 604800;

// What the jobs hand back.
struct TextResult : MessageRecord {
  // Each result type carries one job's output as a MessageRecord, which OnJobDone recovers with
  // dynamic_cast; a record of another type casts to null, and each case there handles that.
  explicit TextResult(std::wstring t) : text(std::move(t)) {}
  std::wstring text;
};
struct FlagResult : MessageRecord {
  explicit FlagResult(bool v) : value(v) {}
  bool value;
};
struct PromoResult : MessageRecord {
  online::CPromo promo;
  bool downloaded = false;
};
struct UploadResult : MessageRecord {
  online::ReportUpload upload;
};

// A menu bar and its menus as BuildHelpMenu sees them.
class WxMenuAccess : public MenuAccess {
 public:
  // Wraps a wxMenu without owning it; positions pass straight to wx.
  explicit WxMenuAccess(wxMenu* menu) : menu_(menu) {}
  int ItemCount() const override { return static_cast<int>(menu_->GetMenuItemCount()); }
  void SetItemText(int position, const std::wstring& text) override {
    // A position with no item finds nothing, and the call is then ignored.
    if (wxMenuItem* item = menu_->FindItemByPosition(static_cast<size_t>(position))) item->SetItemLabel(ToWx(text));
  }
  MenuAccess* Submenu(int position) override {
    wxMenuItem* item = menu_->FindItemByPosition(static_cast<size_t>(position));
    if (item == nullptr || item->GetSubMenu() == nullptr) return nullptr;
    // The wrapper handed out is owned here, and the pointer stays valid only until the next
    // Submenu call on this object or its destruction.
    sub_ = std::make_unique<WxMenuAccess>(item->GetSubMenu());
    return sub_.get();
  }
  void InsertItem(int position, int command, const std::wstring& text) override {
    menu_->Insert(static_cast<size_t>(position), ToWxId(command), ToWx(text));
  }

 private:
  wxMenu* menu_;
  std::unique_ptr<WxMenuAccess> sub_;
};

class WxMenuBarAccess : public MenuAccess {
 public:
  // Presents the menu bar as one menu level whose items are its menus, so BuildHelpMenu's position
  // n - 2 names a whole menu.
  explicit WxMenuBarAccess(wxMenuBar& bar) : bar_(bar) {}
  int ItemCount() const override { return static_cast<int>(bar_.GetMenuCount()); }
  void SetItemText(int position, const std::wstring& text) override {
    // This retitles the menu itself; its items stay as they are.
    bar_.SetMenuLabel(static_cast<size_t>(position), ToWx(text));
  }
  MenuAccess* Submenu(int position) override {
    sub_ = std::make_unique<WxMenuAccess>(bar_.GetMenu(static_cast<size_t>(position)));
    return sub_.get();
  }
  void InsertItem(int, int, const std::wstring&) override {}  // a bar holds menus only

 private:
  wxMenuBar& bar_;
  std::unique_ptr<WxMenuAccess> sub_;
};

}  // namespace

// The dialogs and message boxes the online steps show, on the window.
class OnlineCommands::Ui : public online::UpdateCheckUi, public online::ReportBugUi {
 public:
  // Routes the online steps' prompts to the window's dialogs and to MessageBoxes, each titled with
  // the application's name, so tests can record the boxes.
  Ui(wxFrame& frame, const TextLookup& texts, MessageBoxes& boxes) : frame_(frame), texts_(texts), boxes_(boxes) {}

  void ShowMessage(const std::wstring& text) override {
    boxes_.Show(text, app::CTamberlynApp::GetAppName(), MessageIcon::kNone);
  }
  bool RunUpdateDialog(const std::wstring& version) override {
    // True only when the user picks the update action; Cancel or closing the dialog gives false.
    return ShowUpdateDialog(&frame_, version, texts_) == online::kIdOk;
  }
  int RunReportDialog(const online::ReportDialogRequest& request, online::ReportDialogAnswer& answer) override {
    // Returns kIdOk with `answer` filled in, otherwise kIdCancel, leaving `answer` as it was.
    return ShowReportBugDialog(&frame_, request, answer);
  }
  void ShowInformation(const std::wstring& text) override {
    boxes_.Show(text, app::CTamberlynApp::GetAppName(), MessageIcon::kInformation);
  }
  void ShowWarning(const std::wstring& text) override {
    boxes_.Show(text, app::CTamberlynApp::GetAppName(), MessageIcon::kExclamation);
  }

 private:
  wxFrame& frame_;
  const TextLookup& texts_;
  MessageBoxes& boxes_;
};

OnlineCommands::OnlineCommands(wxFrame& frame, wxWindow& promoButton, const TextLookup& texts, MessageBoxes& boxes,
                               MessageChannel& channel, std::function<void()> relayout)
    : frame_(frame),
      promoButton_(promoButton),
      texts_(texts),
      boxes_(boxes),
      channel_(channel),
      relayout_(std::move(relayout)),
      ui_(std::make_unique<Ui>(frame, texts, boxes)),
      // The wait cursor goes on the window itself: wx's global busy cursor
      // also touches top-level windows never shown (the Wait dialog), which
      // GTK refuses.
      jobs_(channel, kMsgOnlineJobDone,
            [&frame](bool busy) { frame.SetCursor(busy ? wxCursor(wxCURSOR_WAIT) : wxNullCursor); }),
      notices_(std::make_shared<UpdateNoticeBridge>(QueueToWindow(&frame))) {
  // Button 1041 shows bitmap 14500, black standing for transparent.
  if (auto* button = dynamic_cast<wxButton*>(&promoButton_)) {
    // Black pixels become transparent through the mask. A bitmap that fails to load leaves the
    // button as it is, and a window that is not a wxButton gets no picture.
    wxBitmap picture = LoadResourceBitmap(kPromoButtonBitmap);
    if (picture.IsOk()) {
      picture.SetMask(new wxMask(picture, *wxBLACK));
      button->SetBitmap(picture);
    }
  }
}

// Shutdown returns at once if it already ran, so an earlier explicit call makes this a no-op.
OnlineCommands::~OnlineCommands() { Shutdown(); }

void OnlineCommands::RegisterHandlers(MessageRouter& router) {
  // Every handler returns 0; the job's result is taken out of the message by jobs_.Finish inside
  // OnJobDone.
  router.On(kMsgOnlineJobDone, [this](PostedMessage& m) -> int64_t {
    OnJobDone(m);
    return 0;
  });
  // Both notices return at once: the update thread waits for them.
  router.On(online::kNewerVersionMessage, [this](PostedMessage& m) -> int64_t {
    if (auto* rec = dynamic_cast<NewerVersionRecord*>(m.record.get())) OnNewerVersion(rec->version);
    return 0;
  });
  router.On(online::kPromotionMessage, [this](PostedMessage&) -> int64_t {
    ShowPromoButton();
    return 0;
  });
  router.On(kMsgCrashOffer, [this](PostedMessage&) -> int64_t {
    app::WriteLogLine(L"crash.offer", L"prev session ended with a dump");
    // The report dialog is deferred until after this handler returns; StartReport checks shutDown_
    // in case shutdown came first.
    frame_.CallAfter([this] { StartReport(/*crash=*/true); });
    return 0;
  });
}

void OnlineCommands::BuildMenu(wxMenuBar& bar) {
  WxMenuBarAccess access(bar);
  // The second-to-last menu of the bar is retitled, and its submenu gets the support and update
  // items.
  BuildHelpMenu(access, /*useSubmenu=*/true, texts_);
}

void OnlineCommands::StartPromotionProbe() {
  // A partner edition shows the button at once and starts no probe job.
  if (online::IsPartnerEdition()) {
    ShowPromoButton();
    return;
  }
  // The button stays hidden until the probe's FlagResult comes back true in OnJobDone.
  promoButton_.Hide();
  // The global promotion is used by this job alone.
  jobs_.Start(OnlineJobKind::kPromoProbe, /*waitCursor=*/false,
              [] { return std::make_unique<FlagResult>(online::GetGlobalPromo().IsAvailable()); });
}

void OnlineCommands::OfferPartnerDeals() {
  if (!online::IsPartnerEdition()) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // With a saved lastPDEAL of 1000000, the dialog shows again only once now exceeds 1604800; a
  // clock set back keeps it hidden.
  if (now <= app::theSettings.lastPDEAL + kPartnerDealsInterval) return;
  // After the window shows, as every modal dialog of the window opens.
  frame_.CallAfter([this, now] {
    ShowPartnerDealsDialog(nullptr, texts_);
    const std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
    app::theSettings.lastPDEAL = now;
    app::theSettings.Save();
  });
}

void OnlineCommands::PostCrashOffer() {
  // The offer is posted, not handled here, so it reaches the kMsgCrashOffer handler, which logs it
  // and defers the report dialog.
  if (app::HasCrashDumps()) channel_.Post(kMsgCrashOffer, 0, 0);
}

// The shared bridge stays the update thread's sink until Shutdown detaches it and clears the sink.
void OnlineCommands::ListenToUpdateThread() { online::SetUpdateNoticeSink(notices_); }

// Any command not listed returns false for the caller to handle; the six link commands only open
// web pages.
bool OnlineCommands::HandleCommand(int command) {
  switch (command) {
    case kCmdOrder:
      online::OpenWebPage(online::OrderPageAddress());
      return true;
    case kCmdDeals:
      online::OpenWebPage(online::DealsPageAddress());
      return true;
    case kCmdTodayOffer:
      online::OpenWebPage(online::TodayOfferPageAddress());
      return true;
    case kCmdNewsletter:
      online::OpenWebPage(online::NewsletterPageAddress());
      return true;
    case kCmdProducts:
      online::OpenWebPage(online::ProductsPageAddress());
      return true;
    case kCmdSupport:
      online::OpenWebPage(online::SupportPageAddress());
      return true;
    case kCmdCheckUpdates:
      OnCheckUpdates();
      return true;
    case kCmdSendLog:
      // After the click's handler returned, as the window's other dialogs.
      frame_.CallAfter([this] { StartReport(/*crash=*/false); });
      return true;
    case kIdPromo:
      OnPromoButton();
      return true;
    default:
      return false;
  }
}

void OnlineCommands::OnCheckUpdates() {
  // The version text is fetched on a worker under the wait cursor; OnJobDone then runs the update
  // check with it.
  jobs_.Start(OnlineJobKind::kUpdateCheck, /*waitCursor=*/true,
              [] { return std::make_unique<TextResult>(online::FetchLatestVersionText()); });
}

void OnlineCommands::OnPromoButton() {
  // A partner edition opens the deals dialog instead of downloading a promotion.
  if (online::IsPartnerEdition()) {
    frame_.CallAfter([this] { ShowPartnerDealsDialog(nullptr, texts_); });
    return;
  }
  // The promotion is downloaded on a worker; OnJobDone shows its dialog only if Download returned
  // true.
  jobs_.Start(OnlineJobKind::kPromoDownload, /*waitCursor=*/true, [] {
    auto result = std::make_unique<PromoResult>();
    result->downloaded = result->promo.Download();
    return result;
  });
}

void OnlineCommands::StartReport(bool crash) {
  // Deferred calls may run after Shutdown; they then do nothing.
  if (shutDown_) return;
  if (jobs_.Running(OnlineJobKind::kReportUpload)) {
    // One report at a time; the upload ends by its deadline at the latest.
    if (!crash) ui_->ShowInformation(online::ReportStillSendingText());
    return;
  }
  online::ReportUpload upload;
  // When this step returns false, nothing is uploaded and no job starts.
  if (!online::RunReportDialogStep(*ui_, crash, upload)) return;
  // The upload goes to the worker and comes back with its outcome.
  jobs_.Start(OnlineJobKind::kReportUpload, /*waitCursor=*/true, [upload = std::move(upload)]() {
    auto done = std::make_unique<UploadResult>();
    done->upload = upload;
    online::SendReportUpload(done->upload);
    return done;
  });
}

void OnlineCommands::OnJobDone(PostedMessage& message) {
  // kind stays kCount unless Finish names the finished job, and kCount does nothing.
  OnlineJobKind kind = OnlineJobKind::kCount;
  std::unique_ptr<MessageRecord> result = jobs_.Finish(message, kind);
  switch (kind) {
    case OnlineJobKind::kUpdateCheck: {
      auto* text = dynamic_cast<TextResult*>(result.get());
      // A missing or mistyped result gives the check an empty version string.
      const std::wstring version = text != nullptr ? text->text : std::wstring();
      online::UpdateCheckHooks hooks;
      // The hook returns the text already fetched, so RunCommand works on this thread from the
      // worker's result.
      hooks.fetch = [version] { return version; };
      online::UpdateCheck(*ui_, hooks).RunCommand();
      break;
    }
    case OnlineJobKind::kPromoProbe: {
      auto* flag = dynamic_cast<FlagResult*>(result.get());
      // Only a positive probe shows the button.
      if (flag != nullptr && flag->value) ShowPromoButton();
      break;
    }
    case OnlineJobKind::kPromoDownload: {
      auto* promo = dynamic_cast<PromoResult*>(result.get());
      // A failed download shows nothing.
      if (promo != nullptr && promo->downloaded) ShowPromoDialog(nullptr, promo->promo, texts_);
      break;
    }
    case OnlineJobKind::kReportUpload: {
      // A result of another type skips FinishReportUpload.
      if (auto* upload = dynamic_cast<UploadResult*>(result.get())) online::FinishReportUpload(*ui_, upload->upload);
      break;
    }
    case OnlineJobKind::kCount:
      break;
  }
}

void OnlineCommands::OnNewerVersion(const std::wstring& version) {
  // The flag is never cleared, so every later notice in this run is ignored.
  if (updateOfferQueued_) return;
  updateOfferQueued_ = true;
  frame_.CallAfter([this, version] {
    // This is checked again because the deferred call may run after Shutdown.
    if (shutDown_) return;
    if (ShowUpdateDialog(&frame_, version, texts_) == online::kIdOk) {
      online::OpenWebPage(texts_.Get(L"APP_UPDATING_URL"));
    }
  });
}

void OnlineCommands::ShowPromoButton() {
  // An already visible button returns early, so relayout_ runs only when the button actually
  // appears.
  if (promoButton_.IsShown()) return;
  promoButton_.Show();
  if (relayout_) relayout_();
}

void OnlineCommands::Shutdown() {
  // Runs once only; the destructor's call after an explicit one returns here.
  if (shutDown_) return;
  shutDown_ = true;
  // The bridge is detached and the sink cleared before the jobs stop, so the update thread's
  // notices are refused from here on.
  notices_->Detach();
  online::SetUpdateNoticeSink(nullptr);
  // Aborts and joins every online job before the picture decodes are waited for.
  jobs_.StopAll();
  // A promotion's picture may still be decoding for a dialog long closed;
  // the process's exit should not pull the kit away from under it.
  PromoPictureJob::CancelAllAndWait(kPromoDecodesEndWait);
}

}  // namespace window
