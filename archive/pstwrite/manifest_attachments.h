// The "attachments" of a message's manifest object: attachment files with
// their objects, and messages attached to the message.
#pragma once

#include <string>

#include "archive/pstwrite/chunk_pass.h"
#include "archive/source/archive_source.h"

namespace tovrin {

// Attached messages deeper than this (a message attached to a message
// attached to ...) are left out; the writer refuses deeper ones.
inline constexpr int kMaxAttachedMessageDepth = 32;

// Writes the elements of a message's "attachments" array (the array itself
// is the caller's): one file and one object per readable attachment
// (content-id attachments only with images), and an object holding the
// message for each attached message; in a full copy also the attachments
// whose data cannot be had, with their properties alone. Files are named
// `filePrefix` + "_a%03d.bin" with the attachment's position; an attached
// message's own attachments extend that prefix with its position, so every
// file name of a chunk is unique. `depth` is the message's own (0 for an
// item of a folder). An attached message libpff faults on is left out
// whole, and the rest still written. An attached message's object is written
// by `writeMessage`, the writer of the message object that holds the
// attachments (WriteMessageObject in manifest_message.h), handed down so that
// the attachments stand below it. Returns how many attachments the source
// lists for the message, those left out included.
using AttachedMessageWriter = int (*)(SourceItem& message, const ChunkPass& pass, const std::string& filePrefix,
                                      int* fileCounter, int depth);
int WriteAttachments(SourceItem& message, const ChunkPass& pass, const std::string& filePrefix, int depth,
                     AttachedMessageWriter writeMessage);

}  // namespace tovrin
