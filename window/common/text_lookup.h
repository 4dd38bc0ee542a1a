// Where the window's plain classes get their texts: a locale manager (the
// process's one in the program, one over a test folder in tests).
#pragma once

#include <string>

namespace app {
class LocaleManagerBase;
}  // namespace app

namespace window {

// A text of ours that language files may translate: its key and its English
// text, which stands when the language file has no text for the key.
struct KeyedText {
  const wchar_t* key;
  const wchar_t* english;
};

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

  // The language file's text for the key, else the English text. Where the
  // English text holds placeholders ("%s", "%d"), a translation counts only
  // with the same placeholders in the same order.
  std::wstring Get(const KeyedText& text) const;

  // The key's built-in English text (the key itself when none).
  std::wstring English(const wchar_t* key) const;

  // GetFormat(key) with one "%d" filled in.
  std::wstring FormatInt(const wchar_t* key, int value) const;
  // GetFormat(key) with one "%s" filled in.
  std::wstring FormatText(const wchar_t* key, const std::wstring& value) const;

 private:
  app::LocaleManagerBase* manager_;
};

// Get(text) of the process's locale manager, for code that has no lookup of
// its own; safe on any thread.
std::wstring LocalText(const KeyedText& text);

}  // namespace window
