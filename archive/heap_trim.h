// The allocator's free memory handed back to the system (malloc_trim) on a
// thread of its own, so that the work that freed it need not wait: a
// hand-back stops every processor running one of the process's threads once
// for each free range, again for ranges already handed back, which on a
// virtual machine with busy neighbours took 20-55 ms a time for a few
// hundred KiB, on the path of a duplicate run five times over (after the
// collection, before and after each write). A hand-back asked for while one
// runs makes one more after it, so that what was freed meanwhile goes too.
// The thread runs only while there is something to hand back and is waited
// for when the process exits.
#pragma once

namespace tovrin {

void TrimHeapAside();

// Waits until every hand-back asked for so far is done.
void WaitHeapTrimmed();

}  // namespace tovrin
