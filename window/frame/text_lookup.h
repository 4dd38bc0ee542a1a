// Where the window's plain classes get their texts: a locale manager (the
// process's one in the program, one over a test folder in tests).
#pragma once

#include <string>

namespace app {
class LocaleManagerBase;
}  // namespace app

namespace window {

class TextLookup {
 public:
  // The process's locale manager.
  TextLookup();
  explicit TextLookup(app::LocaleManagerBase& manager) : manager_(&manager) {}

  // The key's text in the current language (else English, else the key).
  std::wstring Get(const wchar_t* key) const;

  // The key's text for use as a printf format: the language's text only when
  // its placeholders match the English text's.
  std::wstring GetFormat(const wchar_t* key) const;

  // The key's built-in English text (the key itself when none).
  std::wstring English(const wchar_t* key) const;

  // GetFormat(key) with one "%d" filled in.
  std::wstring FormatInt(const wchar_t* key, int value) const;
  // GetFormat(key) with one "%s" filled in.
  std::wstring FormatText(const wchar_t* key, const std::wstring& value) const;

 private:
  app::LocaleManagerBase* manager_;
};

}  // namespace window
