// What our reader found wrong with a file or an item, as the engine tells
// it: a sentence a user can read for a file neither reader opens, and
// whether the damage is of the kind that must not go on to libpff.
#pragma once

#include <string>

namespace tovrin {

// Whether our reader's error `readerError` says that a structure reaches
// one of its parts twice: a tree that names itself, an ancestor or another
// parent's child, values that claim the same sub-node or bytes. libpff
// follows such structures blindly, and its work and memory then grow with
// the paths through them rather than with the file (a name-to-id map whose
// records all name its root does not come back), so they are never handed
// to it.
bool IsLoopDamage(const std::string& readerError);

// The text of a file refused for our reader's `readerError`: what is
// damaged, in words, with the reader's own finding in parentheses (the
// place it names), once; e.g. "The archive's node index is damaged (node
// B-tree page at 0x4400 is reached twice)."
std::string RefusalText(const std::string& readerError);

}  // namespace tovrin
