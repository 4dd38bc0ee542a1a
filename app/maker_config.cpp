/*
 * Holds the maker's overridable texts in a fixed array indexed by MakerValue. The row table gives
 * each value its registry name and default; the constructor copies every default and, given a key,
 * replaces each with a non-empty stored string. One process-wide instance is built on first use
 * from the settings key and then only read, so the pointers GetMakerText hands out stay valid.
 * Only the testing setter changes it afterwards.
 */
#include "app/maker_config.h"

#include <iterator>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "platform/registry.h"

namespace app {

namespace {

// Made-up names under the reserved ".example" domain: nothing here may point
// at a real product or host until a maker sets its own values.
constexpr MakerValueInfo kMakerValues[] = {
    {MakerValue::kSiteMain, L"makerSiteMain", L"brindlewax"},
    {MakerValue::kSite2, L"makerSite2", L"brindlepix"},
    {MakerValue::kSite3, L"makerSite3", L"brindlemail"},
    {MakerValue::kSite4, L"makerSite4", L"brindlesoft"},
    {MakerValue::kSite5, L"makerSite5", L"brindlehub"},
    {MakerValue::kUpdateUrl, L"makerUpdateUrl",
     L"https://www.brindlewax.example/updates/tamberlyn.txt"},
    {MakerValue::kOrderUrl, L"makerOrderUrl", L"https://www.brindlewax.example/order/tamberlyn.html"},
    {MakerValue::kDownloadUrl, L"makerDownloadUrl",
     L"https://www.brindlewax.example/download/tamberlyn.html"},
    {MakerValue::kSupportEmail, L"makerSupportEmail", L"support@brindlewax.example"},
    {MakerValue::kCopyright, L"makerCopyright", L"Copyright (c) 2026 Brindlewax"},
    {MakerValue::kCopyright2, L"makerCopyright2", L"All rights reserved."},
    {MakerValue::kNeedMore, L"makerNeedMore", L"Need more? Try the other programs from Brindlewax."},
    {MakerValue::kSiteUrl, L"makerSiteUrl", L"https://www.brindlewax.example"},
    {MakerValue::kResellerUrl, L"makerResellerUrl", L"https://secure.quillary.example"},
    {MakerValue::kPromoUrl, L"makerPromoUrl", L"https://promo.brindlewax.example"},
    {MakerValue::kReportUrl, L"makerReportUrl", L"https://crm.brindlewax.example"},
};

// This checks the row count only, not the order: an enumerator added without a row stops the
// build, but misordered rows would not.
static_assert(std::size(kMakerValues) == kMakerValueCount - 1, "one row per value except kNone");

// 2,047 characters and the terminator as UTF-16: room for any sensible
// address, while a damaged store cannot hand us megabytes of text.
constexpr size_t kOverrideBufferBytes = 2048 * 2;

}  // namespace

std::span<const MakerValueInfo> MakerValueTable() { return kMakerValues; }

MakerConfig::MakerConfig() : MakerConfig(nullptr) {}

MakerConfig::MakerConfig(const platform::RegistryKey* key) {
  for (const MakerValueInfo& info : kMakerValues) {
    // Index 0 (kNone) has no row, so its slot stays empty and Get(kNone) returns an empty string.
    std::wstring& slot = values_[static_cast<size_t>(info.value)];
    slot = info.defaultText;
    if (key == nullptr) continue;
    std::optional<std::wstring> stored = key->QueryString(info.registryName, kOverrideBufferBytes);
    // An empty or absent stored string leaves the default in place. A present one is moved in,
    // since it is not used again.
    if (stored && !stored->empty()) slot = std::move(*stored);
  }
}

const std::wstring& MakerConfig::Get(MakerValue value) const {
  return values_[static_cast<size_t>(value)];
}

namespace {

MakerConfig& ProcessMakerConfig() {
  // A function-local static is initialised once, even with concurrent first callers. The key is
  // released when the lambda returns, after every value has been read; a null key from Open yields
  // the defaults.
  static MakerConfig config = [] {
    const std::unique_ptr<platform::RegistryKey> key =
        platform::RegistryKey::Open(kSettingsKeyPath, /*create=*/false);
    return MakerConfig(key.get());
  }();
  return config;
}

}  // namespace

const MakerConfig& GetMakerConfig() { return ProcessMakerConfig(); }

const wchar_t* GetMakerText(MakerValue value) { return GetMakerConfig().Get(value).c_str(); }

void MakerConfig::Set(MakerValue value, const std::wstring& text) {
  // kNone is skipped so that its slot stays empty.
  if (value != MakerValue::kNone) values_[static_cast<size_t>(value)] = text;
}

void SetMakerValueForTesting(MakerValue value, const std::wstring& text) {
  ProcessMakerConfig().Set(value, text);
}

}  // namespace app
