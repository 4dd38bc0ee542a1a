/*
 * Opens an address only when it starts, in any letter case, with an http, https or mailto scheme.
 * It then goes to the test launcher when one is set, or else to a detached xdg-open given the
 * address in UTF-8. The launcher is a function-local static behind its own mutex.
 */
#include "online/web_page.h"

#include <cwctype>
#include <mutex>

#include "platform/process.h"
#include "platform/text.h"

namespace online {

namespace {

std::mutex& LauncherMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<bool(const std::wstring&)>& Launcher() {
  static std::function<bool(const std::wstring&)> launcher;
  return launcher;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsOpenableAddress(const std::wstring& url) {
  return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://") ||
         StartsWithNoCase(url, L"mailto:");
}

bool OpenWebPage(const std::wstring& url) {
  if (!IsOpenableAddress(url)) return false;
  std::function<bool(const std::wstring&)> launcher;
  {
    std::lock_guard<std::mutex> lock(LauncherMutex());
    launcher = Launcher();
  }
  if (launcher) return launcher(url);
  return platform::StartDetached({"xdg-open", platform::WideToUtf8(url)});
}

void SetPageLauncherForTesting(std::function<bool(const std::wstring&)> launcher) {
  std::lock_guard<std::mutex> lock(LauncherMutex());
  Launcher() = std::move(launcher);
}

}  // namespace online
