/*
 * Turns the settings value, given in megapixels, into the kit's vector pixel limit, using the
 * default when the key or the value is absent or zero.
 */
#include "picture/engine/vector_limit.h"

#include "app/settings.h"
#include "picture/ximage.h"
#include "platform/registry.h"

namespace picture {

uint64_t ConfiguredVectorPixelLimit() {
  const auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false);
  if (!key) return kDefaultMaxVectorPixels;
  const auto mp = key->QueryDword(kPictureVectorLimitValue);
  if (!mp || *mp == 0) return kDefaultMaxVectorPixels;
  // Widened before multiplying so that large values cannot overflow 32 bits.
  return uint64_t{*mp} * 1'000'000;
}

void ApplyConfiguredVectorPixelLimit() { SetMaxVectorPixels(ConfiguredVectorPixelLimit()); }

}  // namespace picture
