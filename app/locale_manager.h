// Localised texts: every text the user sees is fetched by a string key. A text
// comes from the language file of the chosen language ("<code>.lan" beside
// the executable), else from the built-in English tables, else the key itself
// is shown. The manager also lists the language files present, switches the
// language, and rewrites addresses of the maker's sites for a language.
//
// Threads: the user-interface thread and the update thread both look texts
// up. Every operation runs under one recursive mutex of the manager, so a
// lookup never sees the texts while a file is being loaded; results go to
// buffers of the calling thread, so one thread never overwrites another's.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app {

class LocaleManagerBase {
 public:
  // Lists the language files beside the executable (loading each once to read
  // its display name), with English from the built-in texts when no file
  // has the code "en", and makes "en" current.
  LocaleManagerBase();

  // The same for the language files in `folder` (a path ending in '/').
  explicit LocaleManagerBase(std::string folder);

  virtual ~LocaleManagerBase();
  LocaleManagerBase(const LocaleManagerBase&) = delete;
  LocaleManagerBase& operator=(const LocaleManagerBase&) = delete;

  // The text of `key`: the language file's text when it is not empty, else
  // GetDefaultText's. The result lies in one of two buffers of the calling
  // thread, used in turn, and stays valid until this thread's second following
  // lookup, so two results can be used together (a message and its title).
  // A text longer than 4,095 characters is cut there. A null key counts as "".
  const wchar_t* GetString(const wchar_t* key);

  // As GetString, for callers that use the text as a printf format: the
  // language file's text only when its placeholders equal those
  // of the built-in English text, else the English text, so a translation
  // with other placeholders can never make printf read the wrong values.
  const wchar_t* GetFormatString(const wchar_t* key);

  // The built-in English text of `key`, or `key` itself (the very pointer
  // passed in) when no table holds it. Constant for the program's life.
  virtual const wchar_t* GetDefaultText(const wchar_t* key) const;

  // Makes `code` current (cut to 255 characters) and loads its file. When the
  // file cannot be read the previous texts stay in effect, while the code
  // changes all the same.
  void SetLanguage(const std::wstring& code);

  // Reloads the texts from the current code's file (found without regard to
  // the case of ASCII letters, as Windows finds it). A file that cannot be
  // opened (missing, not a regular file, or a path longer than 259 UTF-16
  // units) leaves the texts unchanged; otherwise they are replaced by the
  // lines read. Invalid characters read as U+FFFD; reading stops quietly at
  // 16 MiB, dropping the line cut there.
  void LoadLanguageFile();

  // The folder, the current code and ".lan".
  std::wstring GetLanguageFilePath() const;

  std::wstring GetCurrentLanguageCode() const;

  // Selects the first language, in list order, whose APP_LANGUAGE text equals
  // `name` (case-sensitive). True when one did; false when none did, and the
  // language current before the call is loaded again.
  bool SelectLanguageByName(const std::wstring& name);

  // Selects the language at `index` of the list. False, changing nothing, when
  // the index is outside the list.
  bool SelectLanguageByIndex(size_t index);

  // Lists the language files again and makes "en" current.
  void ScanLanguages();

  // The language list: (code, display name) pairs, ordered by the codes'
  // UTF-16 code units (so "FR" comes before "de").
  std::vector<std::pair<std::wstring, std::wstring>> GetLanguages() const;

  // `address` with the language part for `displayName` inserted when it is an
  // address of one of the maker's five sites; unchanged otherwise.
  std::wstring LocaliseLink(const std::wstring& address, const std::wstring& displayName) const;

  // LocaliseLink for the link languages other than English; any other name
  // returns `address` unchanged.
  std::wstring LocaliseLinkForCurrentLanguage(const std::wstring& address,
                                              const std::wstring& displayName) const;

 private:
  // Hash and equality that let a key be found without building a string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view key) const { return std::hash<std::wstring_view>{}(key); }
  };
  struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  void ScanLanguagesLocked();
  // The file's non-empty text for `key`, else the built-in one; valid while
  // the mutex is held.
  const wchar_t* LookupLocked(const wchar_t* key) const;

  mutable std::recursive_mutex mutex_;
  std::string folder_;  // the language files' folder, UTF-8, ending in '/'
  std::wstring code_;   // the current code; empty until the first SetLanguage
  std::map<std::wstring, std::wstring, Utf16Less> languages_;
  // No file has the code "en": the list offers English from the built-in
  // texts, and selecting it empties `texts_`.
  bool builtinEnglish_ = false;
  std::unordered_map<std::wstring, std::wstring, KeyHash, std::equal_to<>> texts_;
};

class LocaleManager : public LocaleManagerBase {
 public:
  LocaleManager() = default;
  explicit LocaleManager(std::string folder) : LocaleManagerBase(std::move(folder)) {}
  ~LocaleManager() override;

  // The product table's text, else the base table's, else `key` itself.
  const wchar_t* GetDefaultText(const wchar_t* key) const override;
};

// The language's text of `key`, or `english` when the language files and
// built-in tables only answer with the key itself (or nothing).
std::wstring TextOr(LocaleManagerBase& manager, const wchar_t* key, const wchar_t* english);

// As TextOr, for a text used as a printf format: the language's text counts
// only with the English text's placeholders in the same order.
std::wstring FormatOr(LocaleManagerBase& manager, const wchar_t* key, const wchar_t* english);

// The process-wide manager: created by the first call, from whichever thread,
// exactly once, and never destroyed.
LocaleManager* GetLocaleManager();

}  // namespace app
