// What every folder and message of one pass over the source for a chunk
// shares: where its manifest and files go, which running numbers it writes,
// what it writes of each item and the filter's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/item_props.h"
#include "archive/pstwrite/manifest_file.h"
#include "archive/pstwrite/conversion_types.h"
#include "enginecore/codepage_text.h"

namespace tovrin {

class ChunkFileWriter;
class ChunkPlacement;
class MailWalk;
class MessageJobs;

struct ChunkPass {
  const MailWalk* walk = nullptr;
  ManifestFile* manifest = nullptr;
  // Both with their trailing '/': the folder the manifest names for the
  // chunk's files, and the one they are written to until the writer of the
  // chunk before has ended and they can be moved there.
  // The file system's bytes, as every path of the writing.
  std::string attachmentFolder;
  std::string fileFolder;
  int32_t counter = 0;            // items kept so far in the whole source (the running number)
  int32_t maxMessages = 0;        // below 1: all
  bool includeImages = false;
  bool fullCopy = false;
  bool emailOnly = false;
  uint32_t ansiCodepage = kCodepageWindows1252;  // for HTML bodies that name no code page
  int32_t start = 0;  // the chunk's running numbers: start <= number < end
  int32_t end = 0;
  const MessageSkipFilter* filter = nullptr;
  // Not null: the folders' messages are read and written on helper threads
  // (message_jobs.h) and taken into the manifest in order.
  MessageJobs* jobs = nullptr;
  // Not null: the chunk's files are handed to it (chunk_files.h).
  ChunkFileWriter* files = nullptr;
  // The filter's answers of this pass, in the order it was asked: recorded
  // into `answers` when that is set, and taken from `replay` instead of the
  // filter when that is set (a pass made again asks nobody again).
  std::vector<bool>* answers = nullptr;
  // Not null: what the pass leaves out of the items it writes is added here
  // (left_out.h), by the conversion thread only.
  std::vector<LeftOutItem>* leftOut = nullptr;
  const std::vector<bool>* replay = nullptr;
  size_t replayed = 0;
  // Not null: each item taken into a folder's "messages" array is noted
  // here, in the array's order, by the conversion thread only.
  ChunkPlacement* placed = nullptr;

  ManifestWriter& Out() const { return manifest->Out(); }
  // True when the filter leaves out the e-mail item `index` of `folderPath`.
  bool Skips(const std::wstring& folderPath, int32_t index) {
    if (filter == nullptr) return false;
    if (replay != nullptr && replayed < replay->size()) return (*replay)[replayed++];
    const bool skip = (*filter)(folderPath, index);
    if (answers != nullptr) answers->push_back(skip);
    return skip;
  }
  // True once maxMessages items have been numbered.
  bool LimitReached() const { return maxMessages >= 1 && counter >= maxMessages; }
  // True when items of every class are written, not e-mail alone.
  bool AllClasses() const { return fullCopy && !emailOnly; }
};

// Where an object's large property values go: the pass's manifest and
// files, under names that begin with `filePrefix`, numbered by `counter`.
inline PropsTarget TargetFor(const ChunkPass& pass, const std::string& filePrefix, int* counter) {
  return PropsTarget{&pass.Out(), pass.fileFolder, pass.attachmentFolder, filePrefix, counter, pass.files};
}

}  // namespace tovrin
