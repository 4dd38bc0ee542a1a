// Whether the engine makes a full copy of an archive: every item of every
// class with every property, the folder tree from the store's IPM subtree
// (and the folders beside it), the store's own properties. Collection picks
// the mail root by the same switch, so that its identities and those of PST
// writing always agree within one process.
//
// On by default: a copy read back holds every item and property of its
// source but those naming the source's own structure (archive/tests'
// copy fidelity test). The environment can still turn it off, which writes
// e-mail only as the engine did before, e.g. for a writer that does not
// read the full manifest's members.
#pragma once

namespace tovrin {

// "1" turns the full copy on, "0" off; unset keeps kFullCopyByDefault.
inline constexpr char kFullCopyEnv[] = "BX_PST_FULL_COPY";
inline constexpr bool kFullCopyByDefault = true;

bool FullCopyEnabled();

}  // namespace tovrin
