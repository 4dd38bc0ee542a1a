// The engine's archive source over the in-memory archive (fake_libpff.h):
// each read of an item goes through the fake's switch of the same meaning,
// so the switches, read counts and live-item counts hold for reads made
// through the source. FakeLibpff::Install makes the engine open it.
#pragma once

#include <string>

#include "archive/source/archive_source.h"

namespace tovrin::testing {

struct FakeItem;

// The fake's item behind an item of the fake source; null for any other.
FakeItem* FakeItemOf(const SourceItem* item);

// An item of the fake source for `item` of the current fake, as if a read
// had handed it out.
SourceItemPtr FakeSourceItemOf(FakeItem& item);

// Opens the current fake's archive at `path`; null with `error` set when
// the fake refuses it.
ArchiveSourcePtr OpenFakeSource(const std::string& path, std::string& error);

}  // namespace tovrin::testing
