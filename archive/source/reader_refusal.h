// What our reader found wrong with a file or an item, as the engine tells
// it: a sentence a user can read for a file neither reader opens.
//
// Damage that loops (a structure reaching one of its parts twice: a tree
// that names itself, an ancestor or another parent's child, values that
// claim the same sub-node or bytes) is never handed to libpff: it follows
// such structures blindly, and its work and memory then grow with the paths
// through them rather than with the file (a name-to-id map whose records
// all name its root does not come back). Our reader marks that damage on
// its error (OpenNativeSource's `loop`, NativeItem::FoundLoop), whatever
// the error's words.
#pragma once

#include <string>

namespace tovrin {

// The text of a file refused for our reader's `readerError`: what is
// damaged, in words, with the reader's own finding in parentheses (the
// place it names), once; e.g. "The archive's node index is damaged (node
// B-tree page at 0x4400 is reached twice)."
std::string RefusalText(const std::string& readerError);

}  // namespace tovrin
