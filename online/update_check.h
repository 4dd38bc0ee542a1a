// The check-for-updates command of the Help menu (and CheckForUpdates, its
// second form, which no command calls): what to fetch, what to show and which
// page to open. The message box, the update dialog and the browser are
// behind UpdateCheckUi.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace app {
class SettingsBase;
}  // namespace app

namespace online {

class UpdateCheckUi {
 public:
  virtual ~UpdateCheckUi() = default;
  // A message box of the default style.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // The update dialog for `version`, modally; true when it ended with OK.
  virtual bool RunUpdateDialog(const std::wstring& version) = 0;
  // Opens a page in the browser (default: OpenWebPage).
  virtual void OpenPage(const std::wstring& url);
};

// What the check works with; every empty member takes the process's own.
struct UpdateCheckHooks {
  std::function<std::wstring()> fetch;   // the version text (default: FetchLatestVersionText)
  std::function<int64_t()> now;          // seconds since 1970 (default: the system clock)
  app::SettingsBase* settings = nullptr; // default: app::theSettings
};

// A check that got no version from the server: it failed, which is not the
// same as finding no update. Shown in the language file's text for
// kUpdateCheckFailedKey when it has one.
inline constexpr wchar_t kUpdateCheckFailedKey[] = L"UPDATE_CHECK_FAILED";
inline constexpr wchar_t kUpdateCheckFailed[] =
    L"The check for a new version failed: the update server could not be reached or gave no version. "
    L"Please check your Internet connection and try again later.";

class UpdateCheck {
 public:
  explicit UpdateCheck(UpdateCheckUi& ui, UpdateCheckHooks hooks = {});

  // The command: fetches the version text. An empty text (no answer, or
  // none that names a version) shows kUpdateCheckFailed and changes
  // nothing. Otherwise `lastUpdate` becomes now (saved); a text
  // equal to the "APP_VER" text shows "NOUPDATES"; any other text (a lower
  // version too) shows the update dialog, and OK opens the download page
  // ("APP_UPDATING_URL").
  void RunCommand();

  // The same, comparing with "1.4" itself; OK on a major update opens the
  // order link for "update_ok" with the coupon of "UPDATE_COUPON" in place
  // of the download page.
  void CheckForUpdates();

 private:
  void Run(bool orderLinkForMajor);

  UpdateCheckUi& ui_;
  UpdateCheckHooks hooks_;
};

}  // namespace online
