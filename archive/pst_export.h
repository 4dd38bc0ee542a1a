// Writing a new PST from a PST or OST source, less the e-mail messages a
// caller's filter leaves out. The engine does not write the PST
// format itself: it describes folders, messages and attachments in a compact
// JSON manifest, stores each attachment as a file of its own, and has our
// writer program (pstwrite/pst_writer_launcher.h) build the PST from the manifest and
// an empty seed PST. Large sources go in chunks of kManifestChunkSize
// messages, each chunk one writer run that adds its messages to the PST
// written so far; the next chunk's files are made while that run goes on,
// and written to disk on a thread of their own (pstwrite/chunk_files.h).
//
// A conversion opens the source with an archive source of its own, keeps
// its work files in one fixed folder under the engine's temporary folder
// (so only one conversion may run at a time in a process) and removes them
// again. The caller waits for it to end, also while the writer runs; it
// does its work on a thread it starts for itself (see ConvertOstToPst).
//
// The filter a caller hands in, what it gets back and the writer search it
// may run first come from pstwrite/conversion_types.h, which the writing
// below shares.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

// Writes `output` from `source`: its e-mail messages less those `filter`
// leaves out and, in a full copy (see below), every item of every other
// class as well, which no filter is asked about.
//   writer, seed: null or empty searches them (FindPstWriterExe, FindSeedPst);
//     a given path is used as it is.
//   maxMessages: at most this many messages in walk order; below 1 means all.
//   includeImages: false leaves out attachments with a content id and every
//     <img> tag of the HTML bodies.
//   filter: null writes every e-mail message. A filter that is a
//     SkipUnlessRemoved (removed_messages.h) writes the archive of removed
//     duplicates: e-mail only, never the items of other classes.
// True: the output holds at least one item; the calling thread's last
// error (GetLastEngineError) is empty. False: the last error says why; an
// existing output is untouched when the failure came before the first writer
// run, and holds the chunks written so far when a later chunk failed.
//
// A full copy also carries every property of every object raw, every body
// format, folders' associated contents, the folder tree from the store's IPM
// subtree with the folders beside it, and the store's own properties. It
// needs a writer that reads those members; it is on unless the environment
// turns it off (kFullCopyEnv in archive/pstwrite/full_copy.h).
bool ConvertOstToPst(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                     int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter);

// What the last ConvertOstToPst on this thread left out, in write order;
// empty after a conversion that wrote everything it read. Each is also
// logged as the engine event "write_left_out".
const std::vector<LeftOutItem>& GetLastLeftOut();

// The messages the last ConvertOstToPst on this thread left in its output,
// also after a failure or an early end (the chunks written before it).
// Every item of a folder's "messages" array counts; associated contents do
// not.
const WrittenMessages& GetLastWritten();

// Whether `error` (GetLastEngineError after a failed ConvertOstToPst) says
// that a file could not be written because its drive is full, and that
// file lies in `folder` itself (the file system's bytes).
bool FailedForWantOfSpaceIn(std::string_view error, std::string_view folder);

}  // namespace tovrin
