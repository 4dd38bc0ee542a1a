/*
 * Reads the picture memory budget, pixel limit and vector limit from the settings store and passes
 * them to the kit's setters. A missing key, a missing value or a value of 0 falls back to the
 * kit's default.
 */
#include "picture/engine/picture_limits.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/settings.h"
#include "picture/ximage.h"
#include "platform/registry.h"

namespace picture {
namespace {

size_t MemoryBudgetFor(std::optional<uint32_t> megabytes) {
  if (!megabytes || *megabytes == 0) return DefaultMemoryBudget();
  // The count is raised to the 64 MiB floor, then shifted from MiB to bytes: 10 becomes 64 << 20 =
  // 67,108,864 bytes.
  return std::max<size_t>(*megabytes, kMinPictureMemoryLimitMB) << 20;
}

uint64_t PixelLimitFor(std::optional<uint32_t> megapixels, uint64_t fallback) {
  if (!megapixels || *megapixels == 0) return fallback;
  // Widening to 64 bits before multiplying keeps large values from overflowing: 5,000 gives
  // 5,000,000,000.
  return uint64_t{*megapixels} * 1'000'000;
}

}  // namespace

void ApplyConfiguredPictureLimits() {
  std::optional<uint32_t> megabytes, picturePixels, vectorPixels;
  // If the key cannot be opened, all three values stay empty, so every setter still runs and
  // applies the defaults.
  if (const auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false)) {
    megabytes = key->QueryDword(kPictureMemoryLimitValue);
    picturePixels = key->QueryDword(kPicturePixelLimitValue);
    vectorPixels = key->QueryDword(kPictureVectorLimitValue);
  }
  SetMemoryBudget(MemoryBudgetFor(megabytes));
  SetMaxPicturePixels(PixelLimitFor(picturePixels, kDefaultMaxPicturePixels));
  SetMaxVectorPixels(PixelLimitFor(vectorPixels, kDefaultMaxVectorPixels));
}

}  // namespace picture
