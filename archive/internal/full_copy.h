// Whether the engine makes a full copy of an archive: every item of every
// class with every property, the folder tree from the store's IPM subtree
// (and the folders beside it), the store's own properties. Collection picks
// the mail root by the same switch, so that its identities and those of PST
// writing always agree within one process.
//
// The writer this engine feeds reads the full manifest's members (raw
// properties, items of every class, "store", "outside", "associated") only
// from its next version on; until then a full copy would turn contacts and
// appointments into notes, so it is off unless the environment turns it on.
#pragma once

namespace tovrin {

// "1" turns the full copy on, "0" off; unset keeps kFullCopyByDefault.
inline constexpr char kFullCopyEnv[] = "BX_PST_FULL_COPY";
inline constexpr bool kFullCopyByDefault = false;

bool FullCopyEnabled();

}  // namespace tovrin
