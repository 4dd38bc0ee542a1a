// An item's snapshot: a message-like item (a message, an attachment, a
// recipients item, an attached message) read whole through the ordinary
// SourceItem calls and written as bytes, and an item that answers from
// those bytes exactly as the live item answered: the same Got, the same
// value and, after a failed answer, the same error() text.
//
// It lets a process that reads a damaged archive with a library that may
// loop or take memory without end (the bounded libpff child) hand the
// program an item it read, so that the program need not read it again.
//
// What is recorded, for the item and, recursively, for every item it hands
// out (its children of the four lists, its recipients, attachments and
// attached message): its type, identifiers, list counts, folder name,
// record sets and their entries with their bytes, the typed getters
// (Value32 and Filetime with and without anyType, String, BinarySize,
// Binary, and MessageString on set 0) for every entry type each set holds
// and, for a named entry, its name's number, the bodies, the recipients,
// the attachment count, columns and kind, the data size and the whole data
// stream (to its end or its failure). A read the item was not asked for
// while recording (an entry type a set does not hold, a set, entry, child
// or attachment index beyond the last) answers as one such read of each
// kind answered while recording: an absent entry type of that set, a set
// index out of range, an index beyond the list.
//
// The bytes are private to these files and start with a version byte. A
// parsed snapshot is read defensively: the bytes come from a process that
// read hostile data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/source/archive_source.h"

namespace tovrin {

// The bounds of a snapshot: how deep items nest (the item itself is level
// 0: an attachment of a message is level 1, its attached message level 2),
// and its size in bytes: its texts and values (each kept once) and the
// answers' own bytes. It also holds at most maxBytes / kSnapshotAnswerCost
// answers, so that many tiny answers are bounded as well and a parsed
// snapshot's memory stays within a small multiple of maxBytes. A snapshot
// of a message of an ordinary archive takes a few KB to some hundred KB
// besides its attachments' data.
struct SnapshotLimits {
  int maxDepth = 80;
  size_t maxBytes = size_t{64} << 20;
};
inline constexpr size_t kSnapshotAnswerCost = 64;

// What the recorder may take from an item's entries rather than ask it.
// kAskAll: every answer is asked of the item. kLibpffItem: the item is the
// libpff source's (libpff_source.h), whose typed getters find the entry of
// the set with the type asked (a named entry by its name's number, one
// named by a text not at all) as libpff does: Value32, Filetime, BinarySize
// and Binary take an entry of their own value type (0x0003, 0x0040, 0x0102)
// and answer as for a type the set does not hold for another; String and
// MessageString convert UTF-16 text and fail "value is no text" for what is
// no text; and libpff refuses anyType ("unsupported flags") before it looks
// at the set or the type. Those answers are derived from the entries'
// recorded bytes, and those that equal the answer for a type the set does
// not hold are not kept (they replay as it). What the bytes cannot tell is
// asked as under kAskAll: a type two entries have, a value whose size is not
// its type's, an empty binary value, 8-bit text (it takes a code page), and
// every type of a set whose entries did not all read or whose absent type
// does not answer "nothing there". Two failures libpff words alike for
// every item are asked once a recording and then given as libpff gives
// them: each getter's refusal of anyType, and the entry and entry-data
// reads of an index below 0 or past the last of a set that is there (the
// text says the index).
enum class RecordShortcuts { kAskAll, kLibpffItem };

// Reads `live` whole and writes its snapshot to `out`. False with `why`
// (English) and `out` untouched for a folder (the item or any item it
// hands out), or when the snapshot would nest deeper or hold more than
// `limits`; the caller then reads the item as before. The work is bounded
// by `limits` too: an endless data stream or list stops at the bound.
// Reading the data stream leaves `live` at its end: fetch the item afresh
// to read its data again. It asks some thirty reads of an item and seven
// per entry type of each record set (under kLibpffItem almost none of the
// latter: they are derived), so it costs a few times what reading a
// message for collection costs. Its memory peaks at about twice the
// snapshot's size (an attachment's data as read, then the snapshot).
bool RecordItem(SourceItem& live, const SnapshotLimits& limits, std::string& out, std::string& why,
                RecordShortcuts shortcuts = RecordShortcuts::kAskAll);

// An item answering from a snapshot's bytes (copied); null with `error` for
// bytes that are not a sound snapshot within `limits` (wrong version, a
// length or count beyond the bytes left, nesting beyond the bound, more
// answers or bytes than the bounds allow). The item, and every item it
// hands out, is independent of any source and of the bytes given: it may
// outlive both, and distinct items of one snapshot may be read on several
// threads at once. It holds the bytes and some 40 more a recorded answer.
// Parse with limits no smaller than those it was recorded with.
SourceItemPtr ParseItemSnapshot(std::string_view bytes, std::string& error, const SnapshotLimits& limits = {});

}  // namespace tovrin
