// The window's online side: the maker's menu items, the six link commands,
// the check for updates, the promotion button, the partner deals, the bug
// report and the crash offer, and the update thread's two notices. Network
// work runs on OnlineJobs' workers; every dialog opens on the
// user-interface thread once its data is there.
#pragma once

#include <memory>
#include <string>

#include "online/bug_report.h"
#include "window/common/ids.h"
#include "window/common/message_box.h"
#include "window/common/text_lookup.h"
#include "window/common/window_message.h"
#include "window/online/online_jobs.h"
#include "window/online/online_notices.h"

class wxFrame;
class wxMenuBar;
class wxWindow;

namespace window {

class OnlineCommands {
 public:
  // `promoButton` is button 1041; `relayout` is called after it is shown or
  // hidden.
  OnlineCommands(wxFrame& frame, wxWindow& promoButton, const TextLookup& texts, MessageBoxes& boxes,
                 MessageChannel& channel, std::function<void()> relayout);
  ~OnlineCommands();
  OnlineCommands(const OnlineCommands&) = delete;
  OnlineCommands& operator=(const OnlineCommands&) = delete;

  // The handlers of the job results, the update thread's notices and the
  // crash offer.
  void RegisterHandlers(MessageRouter& router);

  // Start-up step 18: the maker's items on the menu bar.
  void BuildMenu(wxMenuBar& bar);
  // Step 20: button 1041 shows in a partner edition at once, otherwise only
  // once the promotion probe (on a worker) finds a promotion.
  void StartPromotionProbe();
  // Step 26: the partner deals, at most once in seven days.
  void OfferPartnerDeals();
  // Step 28: the crash offer, posted when dumps of an earlier run exist.
  void PostCrashOffer();
  // Registers the window as the update thread's notice sink.
  void ListenToUpdateThread();

  // True when `command` (a Windows command id) is one of ours; it is then
  // handled.
  bool HandleCommand(int command);

  // At shutdown, after the window's channel was closed: the update thread's
  // notices are refused from now on, and every job is aborted and joined.
  void Shutdown();

 private:
  class Ui;
  void OnCheckUpdates();
  void OnPromoButton();
  void StartReport(bool crash);
  void OnJobDone(PostedMessage& message);
  void OnNewerVersion(const std::wstring& version);
  void ShowPromoButton();

  wxFrame& frame_;
  wxWindow& promoButton_;
  const TextLookup& texts_;
  MessageBoxes& boxes_;
  MessageChannel& channel_;
  std::function<void()> relayout_;
  std::unique_ptr<Ui> ui_;
  OnlineJobs jobs_;
  std::shared_ptr<UpdateNoticeBridge> notices_;
  bool updateOfferQueued_ = false;  // one update dialog per run from the notices
  bool shutDown_ = false;
};

}  // namespace window
