// The memory bound of one picture conversion: the kit's budget for pixel and
// work buffers (picture/ximage.h), taken from the settings store so that a
// machine with little memory (or a server converting hostile uploads) can
// lower it.
#pragma once

#include <cstddef>
#include <string_view>

namespace picture {

// The settings value: the budget in MiB (DWORD); absent or 0 means the kit's
// default (half the machine's memory, at most 4 GiB).
inline constexpr std::wstring_view kPictureMemoryLimitValue = L"PictureMemoryLimitMB";
// Below this a normal photograph could no longer be converted.
inline constexpr size_t kMinPictureMemoryLimitMB = 64;

// The budget the settings store asks for, in bytes.
size_t ConfiguredMemoryBudget();
// Sets the kit's budget from the settings store.
void ApplyConfiguredMemoryBudget();

}  // namespace picture
