// The program's settings record and its storage under the user's registry key
// "Software\brindlewax\JQD" (a store file below the configuration folder).
//
// `SettingsBase` holds the values shared with the online services (language,
// partner data, update and promotion times, blocked promotions, theme flags);
// `Settings` adds the picture-conversion options, which are never stored, and
// the four PST export options.
//
// Threads: the user-interface thread and the update thread both use
// `theSettings`. Load and Save take `SettingsBase::Mutex()`, so saves run one at
// a time. The update thread takes the same mutex while it changes `lastUpdate`,
// `lastPDEAL` or `blockedPromos` and keeps it until its Save has returned (the
// mutex is recursive for that), so a save never sees those fields half
// written. Every other field is written on the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/win_types.h"

namespace app {

// The registry key of every stored value.
inline constexpr wchar_t kSettingsKeyPath[] = L"Software\\brindlewax\\JQD";

// One watermark. `Settings` holds two of these, the text watermark's and the
// logo's; the watermark dialog edits one block through a pointer. Each block
// has every field; the text watermark leaves `path` unused and the logo uses
// only `path`, `transparency`, `position`, `offsetX` and `offsetY`.
struct WatermarkBlock {
  std::wstring text;          // at most 999 characters (1,000 with the terminator)
  int32_t align = 0;          // 0 left, 1 centre, 2 right
  std::wstring path;          // picture file; at most 259 characters (260 with the terminator)
  LOGFONTW font{};            // the text's font
  int32_t pointSize = 0;      // font size in points
  COLORREF color = 0;         // text colour
  uint8_t transparency = 0;   // percent, 0 to 100
  uint8_t opaque = 0;         // draw a background box
  COLORREF backColor = 0;     // the box's colour
  int32_t position = 0;       // 0 top left, 1 top centre, 2 top right, 3 centre,
                              // 4 bottom left, 5 bottom centre, 6 bottom right
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

class SettingsBase {
 public:
  // Defaults; `Locale` is chosen by DetectLanguage. Only reads: no file or
  // folder is created, since the one global record is built before main().
  SettingsBase();
  SettingsBase(const SettingsBase&) = default;
  SettingsBase& operator=(const SettingsBase&) = default;
  virtual ~SettingsBase() = default;

  // Reads the stored base values into the record. A value that is absent, of
  // another type or size, or larger than its read buffer leaves its field as
  // it is (the four partner strings excepted: they become empty). Nothing is
  // reported: when the store cannot be opened the fields stay unchanged.
  virtual void Load();

  // Writes the base values that are stored. Failures are silent (the store
  // keeps its previous values). Only values whose bytes differ from what this
  // record last read from or wrote to the store, or that the store no longer
  // holds, are written, so two running instances saving at once never put back
  // a value the other has changed since.
  virtual void Save();

  // Sets `Locale` from the installer's "innolan" value, else from the system's
  // and the user's language and the user's country; leaves it unchanged when
  // nothing matches.
  void DetectLanguage();

  // The installer name ("german") of the language whose display name is
  // `Locale`; `innolan` when no language has that display name.
  std::wstring GetInstallerLanguageCode() const;

  // Serialises Load and Save between threads; callers that change
  // `lastUpdate`, `lastPDEAL` or `blockedPromos` off the user-interface thread
  // hold it across the change and the Save.
  static std::recursive_mutex& Mutex();

  // The language choice of DetectLanguage, apart from where its inputs come
  // from. `innolan` is the installer's name (empty when it could not be read);
  // the ids are Windows primary language ids (0 when unknown); `country` is an
  // upper-case two-letter code (empty when unknown). Returns the display name
  // to use, or nullptr to leave `Locale` as it is.
  static const wchar_t* ChooseLanguage(std::wstring_view innolan, uint16_t systemLangId,
                                       uint16_t userLangId, std::wstring_view country);

  // What the desktop says about language and country, in the terms the choice
  // above uses.
  struct SystemLanguage {
    uint16_t systemLangId = 0;  // from the system locale file; 0 when none
    uint16_t userLangId = 0;    // from LC_ALL, LC_MESSAGES or LANG; 0 when none
    std::wstring country;       // territory of the user's locale; empty when none
  };
  // Reads the environment and `systemLocaleFile` (a file of VAR=value lines).
  // Never fails: whatever cannot be read counts as unknown.
  static SystemLanguage QuerySystemLanguage(const char* systemLocaleFile);

  // Where the system-wide locale is configured; tests point it elsewhere.
  static inline const char* systemLocaleFile = "/etc/default/locale";

  // Fields in their stored order; the constructor gives each its default
  // (noted here), in the order that matters for DetectLanguage.
  std::string partnerCode;          // "" - affiliate id of the maker's links (UTF-8)
  std::string partnerName;          // "" - read by the online services (UTF-8)
  std::string programShort;         // "" - short program code (UTF-8)
  std::string partnerCompaignInfo;  // "" - campaign parameter of the links (UTF-8)
  int32_t partnerId;                // -1
  int32_t partnerOff;               // 0 - partner discount in percent
  std::wstring innolan;             // "" - installer's language name; capacity 80 characters
  uint8_t darkTheme;                // 0 - the three theme flags are only loaded and saved
  uint8_t darkToobar;               // 1
  uint8_t colorTheme;               // 0
  std::wstring themeName;           // "BrindlewaxNew"; capacity 256 characters
  int32_t disableAI;                // 0
  std::array<int32_t, 500> blockedPromos;  // all 0 - promotion ids the user blocked
  std::wstring Locale;              // "English", then DetectLanguage - display name of the
                                    // language; capacity 256 characters
  uint8_t disableUpdates;           // 0 - no background update check
  int64_t lastUpdate;               // 0 - seconds since 1970-01-01 UTC of the last version check
  int64_t lastPDEAL;                // 0 - when the partner deals dialog was last shown
  uint8_t onceMajorUpdate;          // 0

 protected:
  // Reads one REG_SZ value of at most `bufferBytes` bytes (UTF-16 with its
  // terminator); nullopt when absent, of another type or too large.
  static std::optional<std::wstring> ReadText(const platform::RegistryKey& key,
                                              std::wstring_view name, size_t bufferBytes);

  // Remembers the stored bytes of `name` as this record now knows them.
  void NoteStored(const platform::RegistryKey& key, std::wstring_view name);

  // Writes `name` unless the store already holds exactly these bytes as this
  // record last saw them. Returns false when a write was needed and failed.
  bool WriteIfChanged(platform::RegistryKey& key, std::wstring_view name, platform::RegType type,
                      const std::string& data);

 private:
  // The stored bytes of each value this record saves, as last read or written
  // by it (absent: not known to be stored).
  std::map<std::wstring, platform::RegValue, std::less<>> stored_;
};

// The record's own options (picture conversion and PST export), kept apart
// from `Settings` so that they copy as plain values.
struct SettingsOptions {
  int32_t rotateAngle = 0;  // quarter turns
  uint8_t flipVertical = 0;
  uint8_t flipHorizontal = 0;
  uint8_t grayscale = 0;
  uint8_t normalizeColors = 0;
  uint8_t sepia = 0;
  uint8_t autoRotate = 0;
  int32_t nameCase = 0;  // 0 keep, 1 lower, 2 upper
  std::wstring prefix;   // capacity 260 characters
  std::wstring suffix;   // capacity 260 characters
  int32_t usePrefix = 0;
  int32_t useSuffix = 0;
  uint16_t freeAngle = 0;  // degrees
  int32_t freeAngleInterpolation = 0;
  int32_t freeAngleOverflow = 0;
  int32_t freeAngleKeepSize = 0;
  int32_t freeAngleBackground = 0;
  int32_t canvasWidth = 1280;
  int32_t canvasHeight = 1024;
  COLORREF canvasColor = 0;
  int32_t canvasUse = 0;
  int32_t width = 0;  // pixels or percent
  int32_t height = 0;
  uint8_t widthInPercent = 0;
  uint8_t heightInPercent = 0;
  uint8_t targetSizeMode = 0;
  int32_t targetSizeKB = 0;
  uint8_t smartCrop = 0;
  uint8_t lightButtonText = 0;  // nothing sets it; the skin honours it
  uint8_t notSmaller = 0;
  int32_t interpolation = 5;  // resampling method 1 to 18
  uint8_t jpegQuality = 90;
  uint16_t xDpi = 100;
  uint16_t yDpi = 100;
  uint16_t tiffCompression = 1;
  uint16_t pngInterlace = 0;
  uint16_t gifCompression = 0;
  uint16_t jpegOptions = 0;
  WatermarkBlock watermarkBlock;  // the text watermark
  WatermarkBlock logoBlock;       // the logo watermark
  int32_t pst_format = 0;          // PST output format index
  int32_t pst_export_mode = 0;     // 0 the checked folders, 1 the selected messages
  uint8_t pst_include_images = 1;
  uint8_t pst_merge_single = 0;

  SettingsOptions();  // sets the watermark defaults
};

class Settings : public SettingsBase, public SettingsOptions {
 public:
  Settings();
  // Copies every value; the watermark names below keep referring to this
  // record's own blocks.
  Settings(const Settings& other);
  Settings& operator=(const Settings& other);
  ~Settings() override = default;

  // SettingsBase::Load, then the four PST values. Silent like the base.
  void Load() override;
  // SettingsBase::Save, then "path" (this executable) and the four PST values.
  void Save() override;

  // The watermark fields under their own names.
  std::wstring& watermarkText = watermarkBlock.text;
  int32_t& watermarkAlign = watermarkBlock.align;
  LOGFONTW& watermarkFont = watermarkBlock.font;
  int32_t& watermarkPointSize = watermarkBlock.pointSize;
  COLORREF& watermarkColor = watermarkBlock.color;
  uint8_t& watermarkBackTransparency = watermarkBlock.transparency;
  uint8_t& watermarkOpaque = watermarkBlock.opaque;
  COLORREF& watermarkBackColor = watermarkBlock.backColor;
  int32_t& watermarkPosition = watermarkBlock.position;
  int32_t& watermarkOffsetX = watermarkBlock.offsetX;
  int32_t& watermarkOffsetY = watermarkBlock.offsetY;
  std::wstring& logoPath = logoBlock.path;
  uint8_t& logoTransparency = logoBlock.transparency;
  int32_t& logoPosition = logoBlock.position;
  int32_t& logoOffsetX = logoBlock.offsetX;
  int32_t& logoOffsetY = logoBlock.offsetY;
};

// The process's one settings record, built before main() and kept to the end.
extern Settings theSettings;

}  // namespace app
