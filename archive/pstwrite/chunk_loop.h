// The chunk loop of a conversion: each chunk of kManifestChunkSize running
// numbers gets one pass over the source that writes its manifest and files
// under staged names, and then one writer run (chunk_writer_run.h), which
// goes on while the next chunk is made. A chunk whose files did not all
// succeed is made again with every file written in turn. The first chunk's
// manifest is logged ("ost_manifest") and copied where kDumpManifestEnv
// says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

// When set, the first chunk's manifest is also copied to the path it names
// (a diagnostic aid).
inline constexpr char kDumpManifestEnv[] = "BX_PST_DUMP_MANIFEST";

// The engine log event of the first chunk's manifest.
inline constexpr char kManifestLogEvent[] = "ost_manifest";

class ConversionWorkFolder;
class MailWalk;
class MessageJobs;

// What the loop needs of the conversion; every pointer stays valid
// throughout.
struct ChunkLoopInput {
  const MailWalk* walk = nullptr;             // scanned
  MessageJobs* jobs = nullptr;                // null: the loop's thread writes every message
  const ConversionWorkFolder* work = nullptr;
  std::wstring seedPath;
  std::wstring writerPath;
  std::wstring outputPath;  // with '/' separators
  int32_t maxMessages = 0;  // below 1: all
  bool includeImages = false;
  const MessageSkipFilter* filter = nullptr;
  ConversionOptions options;
  uint32_t ansiCodepage = 0;  // the file's, for HTML bodies that name no code page
};

struct ChunkLoopResult {
  // Empty when every chunk with messages was written; else the text of the
  // failure that ended the loop (a manifest, staging or writer failure).
  std::string error;
  // The messages of the chunks written, also those before a failure.
  int32_t written = 0;
  // The same messages by identity (GetLastWritten).
  WrittenMessages messages;
  // What the chunks' manifests left out of the items they hold, and what
  // the writer left out of them, in write order (left_out.h).
  std::vector<LeftOutItem> leftOut;
};

// Writes every chunk into the output: the first from the seed, every later
// one onto the output so far. Returns when the last writer run has ended.
ChunkLoopResult WriteChunks(const ChunkLoopInput& input);

}  // namespace tovrin
