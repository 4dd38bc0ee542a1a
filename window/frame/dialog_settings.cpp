/*
 * Moves the main dialog's stored values between the settings registry key and their places in
 * memory: the destination combo, the resize and convert pages, and the app settings object. Both
 * functions open the key, creating it when missing, and return silently if that fails. A null
 * place is skipped, so a caller can load or save any subset. Loading changes a place only for
 * values that are present.
 */
#include "window/frame/dialog_settings.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "platform/registry.h"

namespace window {

namespace {

// Texts are read whole: a folder under a home folder easily passes the 129
// characters that a 260-byte buffer of UTF-16 holds. The limit only keeps a
// damaged store from handing us something absurd.
constexpr size_t kTextReadLimitBytes = 1u << 20;

// Loading and saving both open the key this way, so even a first load creates it.
std::unique_ptr<platform::RegistryKey> OpenKey() {
  return platform::RegistryKey::Open(app::kSettingsKeyPath, /*create=*/true);
}

// Leaves `place` as it is when the value is absent; otherwise static_cast converts the 32-bit
// value to the field's type.
template <typename T>
void ReadDword(const platform::RegistryKey& key, const wchar_t* name, T& place) {
  if (const std::optional<uint32_t> v = key.QueryDword(name)) place = static_cast<T>(*v);
}

// A negative int is stored as its two's-complement bit pattern, so a -1 selection becomes
// 0xFFFFFFFF.
uint32_t AsDword(int value) { return static_cast<uint32_t>(value); }

}  // namespace

void LoadDialogSettings(const DialogSettingsPlaces& places, const std::wstring& overwriteDirText) {
  const std::unique_ptr<platform::RegistryKey> key = OpenKey();
  if (!key) return;

  if (places.destination != nullptr) {
    const std::optional<std::wstring> lastDir = key->QueryPath(kValueLastDir, kTextReadLimitBytes);
    // An empty folder or the OVERWRITE_DIR caption is never restored, and the combo keeps its
    // current entries and text.
    if (lastDir && !lastDir->empty() && *lastDir != overwriteDirText) {
      places.destination->Add(*lastDir);
      places.destination->text = *lastDir;
    }
  }

  if (ResizePageApi* resize = places.resize) {
    // A stored zero width or height is ignored, and the page keeps its own value.
    if (const std::optional<uint32_t> w = key->QueryDword(kValueWidth); w && *w != 0) {
      resize->SetWidth(static_cast<int>(*w));
    }
    if (const std::optional<uint32_t> h = key->QueryDword(kValueHeight); h && *h != 0) {
      resize->SetHeight(static_cast<int>(*h));
    }
    if (const std::optional<uint32_t> t = key->QueryDword(kValueWidthType)) {
      resize->WidthUnits().Select(static_cast<int32_t>(*t));
    }
    if (const std::optional<uint32_t> t = key->QueryDword(kValueHeightType)) {
      resize->HeightUnits().Select(static_cast<int32_t>(*t));
    }
    // Runs even when no unit type was stored, pushing the combos' current selections into the
    // page's unit fields.
    resize->SetUnitFields(resize->WidthUnits().selection, resize->HeightUnits().selection);
    // Switching the mode on again makes the page show its target-size controls.
    if (resize->IsTargetSizeMode()) resize->SetTargetSizeMode(true);
  }

  if (places.convert != nullptr) {
    if (const std::optional<uint32_t> f = key->QueryDword(kValueFormat)) {
      places.convert->Formats().Select(static_cast<int32_t>(*f));
    }
  }

  if (app::Settings* s = places.settings) {
    ReadDword(*key, kValueCase, s->nameCase);
    ReadDword(*key, kValueUsePrefix, s->usePrefix);
    ReadDword(*key, kValueUseSuffix, s->useSuffix);
    ReadDword(*key, kValueCanvasWidth, s->canvasWidth);
    ReadDword(*key, kValueCanvasHeight, s->canvasHeight);
    ReadDword(*key, kValueCanvasUse, s->canvasUse);
    ReadDword(*key, kValueBgColor, s->canvasColor);
    if (auto prefix = key->QueryString(kValuePrefix, kTextReadLimitBytes)) s->prefix = *prefix;
    if (auto suffix = key->QueryString(kValueSuffix, kTextReadLimitBytes)) s->suffix = *suffix;
  }
}

void SaveDialogSettings(const DialogSettingsPlaces& places, const std::wstring& overwriteDirText) {
  const std::unique_ptr<platform::RegistryKey> key = OpenKey();
  if (!key) return;

  if (places.destination != nullptr && places.destination->text != overwriteDirText) {
    key->SetPath(kValueLastDir, places.destination->text);
  }
  if (ResizePageApi* resize = places.resize) {
    // Zero widths and heights are written too, though loading ignores them.
    key->SetDword(kValueWidth, AsDword(resize->Width()));
    key->SetDword(kValueHeight, AsDword(resize->Height()));
    key->SetDword(kValueWidthType, AsDword(resize->WidthUnits().selection));
    key->SetDword(kValueHeightType, AsDword(resize->HeightUnits().selection));
  }
  if (places.convert != nullptr) key->SetDword(kValueFormat, AsDword(places.convert->Formats().selection));
  if (app::Settings* s = places.settings) {
    key->SetDword(kValueCase, AsDword(s->nameCase));
    key->SetDword(kValueUsePrefix, AsDword(s->usePrefix));
    key->SetDword(kValueUseSuffix, AsDword(s->useSuffix));
    key->SetDword(kValueCanvasWidth, AsDword(s->canvasWidth));
    key->SetDword(kValueCanvasHeight, AsDword(s->canvasHeight));
    key->SetDword(kValueCanvasUse, AsDword(s->canvasUse));
    key->SetDword(kValueBgColor, static_cast<uint32_t>(s->canvasColor));
    key->SetString(kValuePrefix, s->prefix);
    key->SetString(kValueSuffix, s->suffix);
  }
}

}  // namespace window
