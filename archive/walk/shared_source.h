// The source archive of a duplicate run, opened once and handed on
// from the collection to the cleaned archive's write and from that to the
// duplicates archive's. Each of the three reads the same file, unchanged, one
// after the other on the worker's side; opening it can be the most expensive
// step of all (Debian's libpff, reading what our reader does not, builds its
// item tree with a search from the root for every item), so the open one is
// kept ("parked") between them.
//
// A parked file is used again only for the same path when the file on disk
// is still the one that was opened (device, inode, size and modification
// time), so a file replaced or written in between is opened afresh. Only one
// file is parked at a time; parking another closes the one before. A parked
// file that nobody takes within kSharedSourceIdleSeconds is closed, so that
// a large archive's tree does not outlive the run by long.
//
// The window's archive object (PstArchive) never shares this: it is used
// from other threads at the same time.
#pragma once

#include <string>

#include "archive/source/archive_source.h"

namespace tovrin {

inline constexpr int kSharedSourceIdleSeconds = 120;

// What identifies the file behind a path at one moment.
struct SourceIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = -1;
  long long modifiedNs = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// The identity of the file at `path` now; its size is -1 when it cannot be
// looked at.
SourceIdentity IdentifySource(const std::wstring& path);

// The parked file when it was parked for `path` and the file is unchanged;
// otherwise an empty one (a parked file of another path or of a changed one
// is closed). The caller owns what it gets.
ArchiveSourcePtr TakeSharedSource(const std::wstring& path);

// Keeps the open `source` of `path` for the next batch operation on it.
// `identity` is the file's identity when it was opened; a file that could not
// be identified is closed at once.
void ParkSharedSource(const std::wstring& path, const SourceIdentity& identity, ArchiveSourcePtr source);

// Closes the parked file, if any.
void ReleaseSharedSource();

}  // namespace tovrin
