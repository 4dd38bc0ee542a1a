// The maker's values that the program names but whose content is ours to
// choose: the site words of the maker's five web sites (what LocaliseLink
// looks for in an address), the update, order and download addresses, the
// support mail address, the two lines of the About box's notice, the line
// that recommends another product, and the servers the online services talk
// to (the maker's site, the reseller's order server, the promotion server and
// the bug report server). Each has a neutral default; a REG_SZ value of the
// same registry key as the settings (HKCU Software\brindlewax\JQD) overrides
// it, so a build for a real maker needs no code change.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace platform {
class RegistryKey;
}  // namespace platform

namespace app {

enum class MakerValue {
  kNone,          // not a maker value: the text row carries its own text
  kSiteMain,      // site word of the main site
  kSite2,         // site word of the second site
  kSite3,         // site word of the third site
  kSite4,         // site word of the fourth site
  kSite5,         // site word of the fifth site
  kUpdateUrl,     // page holding the latest version number (APP_UPDATE_URL)
  kOrderUrl,      // the product's order page (APP_ORDER_URL)
  kDownloadUrl,   // the product's download page (APP_UPDATING_URL)
  kSupportEmail,  // support mail address (SUPPORT_EMAIL)
  kCopyright,     // first line of the About box's notice (MSG_COPYRIGHT)
  kCopyright2,    // second line of the About box's notice (MSG_COPYRIGHT2)
  kNeedMore,      // recommendation of another product (NEED_MORE)
  kSiteUrl,       // the maker's web site: scheme and host, no trailing '/'
  kResellerUrl,   // the reseller's order server: scheme and host, no trailing '/'
  kPromoUrl,      // the promotion server: scheme and host, no trailing '/'
  kReportUrl,     // the server that takes bug reports: scheme and host, no trailing '/'
};

inline constexpr size_t kMakerValueCount = static_cast<size_t>(MakerValue::kReportUrl) + 1;

// One overridable value: its registry value name and its default.
struct MakerValueInfo {
  MakerValue value;
  const wchar_t* registryName;
  const wchar_t* defaultText;
};

// Every value except kNone, in enum order.
std::span<const MakerValueInfo> MakerValueTable();

class MakerConfig {
 public:
  // The defaults.
  MakerConfig();

  // The defaults, each replaced by the REG_SZ value of `key` named after it
  // when that value exists and is not empty (an empty site word would match
  // every address). A missing value, one of another type or one longer than
  // 2,047 characters keeps the default. A null `key` gives the defaults.
  explicit MakerConfig(const platform::RegistryKey* key);

  // The value in effect; empty for kNone.
  const std::wstring& Get(MakerValue value) const;

  // Replaces one value (kNone is ignored).
  void Set(MakerValue value, const std::wstring& text);

 private:
  std::array<std::wstring, kMakerValueCount> values_;
};

// The process's values, read from the settings key on first use (from any
// thread, once) and unchanged afterwards, since texts handed out from them
// must stay valid for the life of the process.
const MakerConfig& GetMakerConfig();

// GetMakerConfig().Get(value) as a constant text valid for the life of the
// process.
const wchar_t* GetMakerText(MakerValue value);

// Tests only: replaces one value of the process's values, so that a test can
// point the maker's servers at its own loopback server. Not thread-safe, and
// a text GetMakerText handed out for `value` earlier is no longer valid.
void SetMakerValueForTesting(MakerValue value, const std::wstring& text);

}  // namespace app
