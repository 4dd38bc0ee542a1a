#include "app/locale_manager.h"

// Only the built-in fallback exists so far: every key answers as itself.
bool LocaleManagerBase::SelectLanguageByName(const std::wstring& /*name*/) { return false; }

const wchar_t* LocaleManagerBase::GetString(const wchar_t* key) {
  last_ = key != nullptr ? key : L"";
  return last_.c_str();
}

LocaleManager* GetLocaleManager() {
  static LocaleManager manager;
  return &manager;
}
