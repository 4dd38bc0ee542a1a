/*
 * Checks for a newer version: fetches the latest version text, records the check time in the
 * settings, compares it with the program's own version and, if they differ, shows the update
 * dialog and opens a page. Hooks can replace the fetch, the settings object and the clock. A
 * failed fetch yields an empty text and stops with a message before the settings are touched.
 */
#include "online/update_check.h"

#include <ctime>
#include <mutex>

#include "app/app_info.h"
#include "app/diag_log.h"
#include "app/locale_manager.h"
#include "app/settings.h"
#include "online/links.h"
#include "online/version_check.h"
#include "online/web_page.h"

namespace online {

namespace {

std::wstring Text(const wchar_t* key) { return app::GetLocaleManager()->GetString(key); }

}  // namespace

void UpdateCheckUi::OpenPage(const std::wstring& url) { OpenWebPage(url); }

UpdateCheck::UpdateCheck(UpdateCheckUi& ui, UpdateCheckHooks hooks) : ui_(ui), hooks_(std::move(hooks)) {}

void UpdateCheck::RunCommand() { Run(/*orderLinkForMajor=*/false); }

void UpdateCheck::CheckForUpdates() { Run(/*orderLinkForMajor=*/true); }

// The flag picks both which own-version text is compared and whether a major version leads to the
// order link.
void UpdateCheck::Run(bool orderLinkForMajor) {
  const std::wstring version = hooks_.fetch ? hooks_.fetch() : FetchLatestVersionText();
  if (version.empty()) {
    ui_.ShowMessage(app::GetLocalizedText(kUpdateCheckFailedKey, kUpdateCheckFailed));
    return;
  }
  {
    app::SettingsBase& settings = hooks_.settings != nullptr ? *hooks_.settings : app::theSettings;
    // The lock is held across both the write and Save, so no other settings change lands between
    // them.
    std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
    settings.lastUpdate = hooks_.now ? hooks_.now() : static_cast<int64_t>(std::time(nullptr));
    settings.Save();
  }
  const std::wstring own = orderLinkForMajor ? app::GetAppVersionText() : Text(L"APP_VER");
  if (version == own) {
    ui_.ShowMessage(Text(L"NOUPDATES"));
    return;
  }
  // A false answer from the dialog ends the check without opening any page.
  if (!ui_.RunUpdateDialog(version)) return;
  if (orderLinkForMajor && IsMajorVersion(ReadVersionNumber(version))) {
    ui_.OpenPage(BuildOrderLink(L"update_ok", Text(L"UPDATE_COUPON").c_str()));
  } else {
    ui_.OpenPage(Text(L"APP_UPDATING_URL"));
  }
}

}  // namespace online
