// The language choice of the options dialog, the one place where the user
// picks the window's language.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {
class LocaleManagerBase;
class SettingsBase;
}  // namespace app

namespace window {

struct LanguageChoice {
  std::vector<std::wstring> names;  // display names, in the manager's order
  int current = 0;                  // the entry equal to `Locale` (0 when none)
};

// Every language's display name as the options dialog lists them. Afterwards
// the language of the entry equal to `locale` is current; when no entry
// equals it, the language current before stays current.
LanguageChoice ListLanguages(app::LocaleManagerBase& manager, const std::wstring& locale);

// The user confirmed entry `chosen`: when it differs from the entry current
// at opening, selects that language, lets the window re-apply its texts and
// stores the name in `Locale`. True when the language changed.
bool ApplyLanguageChoice(app::LocaleManagerBase& manager, const LanguageChoice& choice, int chosen,
                         app::SettingsBase& settings, const std::function<void()>& updateCaption);

}  // namespace window
