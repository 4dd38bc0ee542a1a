// One message's object in the manifest: its named members (subject, body,
// sender, recipients, date, read flag), its attachments and, in a full copy,
// its raw properties.
#pragma once

#include <string>

#include "archive/pstwrite/chunk_pass.h"
#include "archive/source/archive_source.h"

namespace tovrin {

// Writes the message object of `message`: an item of a folder, an associated
// item or a message attached to a message (`depth` above 0). Its files are
// named after `filePrefix`, its property files numbered by `fileCounter`.
// Bodies are held while their message is written; an attachment never is.
// Returns the number of the message's own raw properties written (0
// outside a full copy).
int WriteMessageObject(SourceItem& message, const ChunkPass& pass, const std::string& filePrefix,
                       int* fileCounter, int depth);

// The HTML without its img tags: from each "<img" (any letter case, a longer
// tag name included) through the next '>' is dropped; without a following
// '>' the rest of the text goes.
std::string RemoveImgTags(const std::string& html);

}  // namespace tovrin
