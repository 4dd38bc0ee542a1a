// Localised texts: every visible text is fetched by its string key.
#pragma once

#include <string>

class LocaleManagerBase {
 public:
  virtual ~LocaleManagerBase() = default;

  // Selects the language whose display name is `name`; false when no such
  // language is known (the current language stays).
  bool SelectLanguageByName(const std::wstring& name);

  // The text of `key` in the current language; the key itself when no table
  // knows it.
  const wchar_t* GetString(const wchar_t* key);

 private:
  std::wstring last_;
};

class LocaleManager : public LocaleManagerBase {};

// The process-wide manager, created on first use.
LocaleManager* GetLocaleManager();
