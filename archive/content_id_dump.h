// A diagnostic of how an archive stores inline parts: for each e-mail whose
// HTML body refers to "cid:" parts or that carries attachments with a content
// id, the body's figures, its img tags, the text around the first reference
// and each attachment's content id, MIME type and flags, printed to standard
// output. It writes no file, changes nothing and does not log.
#pragma once

#include <cstdint>

#include "archive/source/archive_source.h"

namespace tovrin {

// Opens the archive at `path` with a source of its own and dumps at
// most `maximum` messages (none when 0 or less), walking the whole folder
// tree from the root folder, each folder's messages before its sub-folders.
void DumpContentIdMessages(const wchar_t* path, int32_t maximum);

// A 32-bit value of the item's own record set, zero-extended; -1 when it
// cannot be read (absent, of another type, or a source that lacks the read).
int64_t ReadEntry32(SourceItem& item, uint32_t entryType);

}  // namespace tovrin
