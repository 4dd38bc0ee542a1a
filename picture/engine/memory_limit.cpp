/*
 * Turns the settings store's MiB value into the kit's byte budget, using the default when the key
 * or value is missing or zero.
 */
#include "picture/engine/memory_limit.h"

#include <algorithm>

#include "app/settings.h"
#include "picture/ximage.h"
#include "platform/registry.h"

namespace picture {

size_t ConfiguredMemoryBudget() {
  const auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false);
  if (!key) return DefaultMemoryBudget();
  const auto mb = key->QueryDword(kPictureMemoryLimitValue);
  if (!mb || *mb == 0) return DefaultMemoryBudget();
  // Raised to the 64 MiB floor first; 100 becomes 100 << 20 bytes.
  return std::max<size_t>(*mb, kMinPictureMemoryLimitMB) << 20;
}

void ApplyConfiguredMemoryBudget() { SetMemoryBudget(ConfiguredMemoryBudget()); }

}  // namespace picture
