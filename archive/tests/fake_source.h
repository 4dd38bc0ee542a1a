// The engine's archive source over the in-memory double (fake_libpff.h):
// each read of an item is the double's call of the same meaning, so the
// double's switches, call counts and live-item counts hold for reads made
// through the source. FakeLibpff::Install makes the engine open it.
#pragma once

#include <string>

#include "archive/source/archive_source.h"

namespace tovrin::testing {

struct FakeItem;

// The double's item behind an item of the fake source; null for any other.
FakeItem* FakeItemOf(const SourceItem* item);

// An item of the fake source for `item` of the current double, as if a read
// had handed it out.
SourceItemPtr FakeSourceItemOf(FakeItem& item);

// Opens the current double's archive at `path` through the installed table;
// null with `error` set when the double refuses it.
ArchiveSourcePtr OpenFakeSource(const std::string& path, std::string& error);

}  // namespace tovrin::testing
