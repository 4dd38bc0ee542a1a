/*
 * Fetches translated texts from a locale manager. The manager is either the process's one or one
 * handed in. Printf-style texts are filled in by converting the format and argument to UTF-8,
 * formatting, and widening the result.
 */
#include "window/common/text_lookup.h"

#include "app/locale_manager.h"
#include "platform/format.h"
#include "platform/text.h"

namespace window {

// Binds to the process's locale manager at construction; the pointer is kept, not the texts.
TextLookup::TextLookup() : manager_(app::GetLocaleManager()) {}

std::wstring TextLookup::Get(const wchar_t* key) const { return manager_->GetString(key); }

std::wstring TextLookup::GetFormat(const wchar_t* key) const { return manager_->GetFormatString(key); }

std::wstring TextLookup::Get(const KeyedText& text) const {
  return app::FormatOr(*manager_, text.key, text.english);
}

// A fresh lookup is built on each call, so no lookup object is shared between threads.
std::wstring LocalText(const KeyedText& text) { return TextLookup().Get(text); }

std::wstring TextLookup::English(const wchar_t* key) const { return manager_->GetDefaultText(key); }

std::wstring TextLookup::FormatInt(const wchar_t* key, int value) const {
  // GetFormat gives the translation only when its placeholders match the English ones; otherwise
  // it gives English. That is why one int always fits.
  const std::string format = platform::WideToUtf8(GetFormat(key));
  // The format is the language's only when its placeholders equal the
  // English text's, so it expects exactly this one int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return platform::Utf8ToWide(platform::FormatText(format.c_str(), value));
#pragma GCC diagnostic pop
}

std::wstring TextLookup::FormatText(const wchar_t* key, const std::wstring& value) const {
  const std::string format = platform::WideToUtf8(GetFormat(key));
  // The UTF-8 argument is kept in a local so its c_str() stays valid during formatting.
  const std::string arg = platform::WideToUtf8(value);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return platform::Utf8ToWide(platform::FormatText(format.c_str(), arg.c_str()));
#pragma GCC diagnostic pop
}

}  // namespace window
