// The engine's archive source: our reader first, Debian's libpff for what it
// does not read. A file our reader refuses is handed whole to libpff; a
// message (or part of one) whose values, sub-nodes or tables do not read is
// handed over alone: libpff reads it from an extract of the item's nodes
// (item_extract_source.h), made once for a message and all its parts, or,
// when the extract does not read it, from its own open of the whole file,
// found there by the same route. Each item handed over writes the engine
// line "pff_handover", once per source, which says which way it was read.
//
// libpff reads a handed-over item in the source's trial process
// (LibpffTrialProcess), within the bounds of a trial, and hands back the
// item of the node B-tree whole, as a snapshot (item_snapshot.h), in which
// the item is found by its route: libpff reads it nowhere else. A process
// makes the trials of a source's extracts one after another, and keeps
// its open of a file for the trials after it; a source has as many such
// processes as its readers ask for at once, at most three (the
// collection's readers), each trial within its own bounds (an extract's
// are those of a small file: 128 MiB). Past as many extracts
// as libpff's open of the whole file costs (at least eight; that open's
// time grows with the square of the file's nodes), the items after them
// are looked for in that open first, which then costs less than an
// extract each; its trial reads what look-ups in it walk, no item
// (LibpffTrialReads::kLookups). An item whose snapshot is refused (one
// larger than the snapshot's bound) is read after its trial by libpff in
// this process, from the extract or from the whole file.
// Damage our reader reads past itself, as libpff would, writes
// "pff_read_past_damage".
//
// libpff's open of the whole file in this process (for such an item, or
// the recovery scan) is slow (Debian's builds its whole item tree), so it
// is made once per source, and shared by every source of the same file
// (same path, size and modification time) open at the time: the window's
// archive and a run on it, the passes of a run that keep their source. It
// closes with the last of them.
#pragma once

#include <string>

#include "archive/source/archive_source.h"
#include "archive/source/libpff_source.h"

namespace tovrin {

// The engine log's event for what our reader handed to libpff.
inline constexpr char kSourceHandoverEvent[] = "pff_handover";
// Its detail, followed by the file's path.
inline constexpr char kFileHandoverDetail[] = "read by the system's libpff: ";
// Its detail for one item: "item 0x<id> ", then the file's detail, or this
// one when libpff read the item from an extract of its nodes.
inline constexpr char kItemHandoverDetail[] = "item ";
inline constexpr char kExtractHandoverDetail[] = "read by the system's libpff from an extract of its nodes: ";
// The engine log's event for damage our reader read past itself (a block
// whose trailer is wrong but whose CRC proves its data), once per item of
// the node B-tree and source, or once for the file's own structures.
inline constexpr char kSourcePastDamageEvent[] = "pff_read_past_damage";
// Its detail: "item 0x<id> " for an item, then this, the damage, and
// kPastDamageDetailEnd followed by the file's path.
inline constexpr char kPastDamageDetail[] = "read by our reader past damage (";
inline constexpr char kPastDamageDetailEnd[] = "): ";
// The engine log's event for damage of our reader's finding that is not
// handed to libpff (damage that loops, reader_refusal.h): "item 0x<id> " for
// an item, then this, the finding, ": " and the file's path.
inline constexpr char kSourceWithheldEvent[] = "pff_withheld";
inline constexpr char kWithheldDetail[] = "not handed to the system's libpff: ";
// The engine log's event for a file libpff refused after ours: this, its
// reason, ": " and the file's path. The caller is told our reader's reason.
inline constexpr char kSourceRefusedEvent[] = "pff_refused";
inline constexpr char kRefusedDetail[] = "the system's libpff does not read it either: ";
// The error of a file neither reader opens for want of libpff.
inline constexpr char kNeedsLibpff[] = "the file needs the system's libpff, which is not available";

// Opens `path`; null with `error` set when neither reader opens it (our
// reader's refusal in words, RefusalText). `library` names the libpff
// loaded for handovers (tests point it elsewhere).
ArchiveSourcePtr OpenArchiveSource(const std::string& path, std::string& error,
                                   const std::string& library = kEngineLibpff);

// Whether the source reads the file through libpff alone (a whole-file
// handover).
bool HandedOverWhole(const ArchiveSource& source);

}  // namespace tovrin
