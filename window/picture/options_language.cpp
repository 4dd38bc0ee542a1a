/*
 * Builds the options dialog's language list and applies the user's pick. ListLanguages makes each
 * of the manager's languages current in turn to read that language's own display name, then leaves
 * one language current. ApplyLanguageChoice takes an index into that same list, so the
 * LanguageChoice it is given must be the one built when the dialog opened.
 */
#include "window/picture/options_language.h"

#include "app/locale_manager.h"
#include "app/settings.h"

namespace window {

LanguageChoice ListLanguages(app::LocaleManagerBase& manager, const std::wstring& locale) {
  LanguageChoice choice;
  const std::wstring before = manager.GetCurrentLanguageCode();
  std::wstring currentCode;
  for (const auto& [code, name] : manager.GetLanguages()) {
    manager.SetLanguage(code);
    const std::wstring display = manager.GetString(L"APP_LANGUAGE");
    // Only the first entry whose name equals `locale` counts, so if two display names are equal,
    // the earlier one is marked current and its code is made current.
    if (display == locale && currentCode.empty()) {
      choice.current = static_cast<int>(choice.names.size());
      currentCode = code;
    }
    choice.names.push_back(display);
  }
  // When no entry matched, the language in use stays in use (English only
  // when none was): listing must not switch languages behind a Cancel.
  if (currentCode.empty()) currentCode = before.empty() ? std::wstring(L"en") : before;
  manager.SetLanguage(currentCode);
  return choice;
}

bool ApplyLanguageChoice(app::LocaleManagerBase& manager, const LanguageChoice& choice, int chosen,
                         app::SettingsBase& settings, const std::function<void()>& updateCaption) {
  // An unchanged entry, or an index outside the list (such as -1 for no selection), leaves the
  // language and `Locale` untouched.
  if (chosen == choice.current || chosen < 0 || chosen >= static_cast<int>(choice.names.size())) return false;
  const std::wstring& name = choice.names[static_cast<size_t>(chosen)];
  manager.SelectLanguageByName(name);
  if (updateCaption) updateCaption();
  settings.Locale = name;
  return true;
}

}  // namespace window
