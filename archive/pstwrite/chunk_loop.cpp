#include "archive/pstwrite/chunk_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "archive/pstwrite/chunk_files.h"
#include "archive/pstwrite/chunk_placement.h"
#include "archive/pstwrite/chunk_pass.h"
#include "archive/pstwrite/chunk_writer_run.h"
#include "archive/pstwrite/manifest_file.h"
#include "archive/pstwrite/manifest_folders.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/pstwrite/spent_folders.h"
#include "archive/pstwrite/work_folder.h"
#include "enginecore/engine_log.h"
#include "enginecore/whole_files.h"
#include "platform/path_text.h"
#include "platform/format.h"

namespace tovrin {
namespace {

// The pass over the source for the chunk of running numbers [start, end).
ChunkPass PassFor(const ChunkLoopInput& input, int chunk, int32_t start, int32_t end) {
  ChunkPass pass;
  pass.walk = input.walk;
  pass.attachmentFolder = input.work->SlotOf(chunk).attachments;
  pass.fileFolder = input.work->stagedAttachments;
  pass.maxMessages = input.maxMessages;
  pass.includeImages = input.includeImages;
  pass.fullCopy = input.options.fullCopy;
  pass.emailOnly = input.options.emailOnly;
  pass.ansiCodepage = input.ansiCodepage;
  pass.start = start;
  pass.end = end;
  pass.filter = input.filter;
  pass.jobs = input.jobs;
  return pass;
}

// A chunk's staged manifest as one pass made it.
struct MadeManifest {
  int written = 0;
  std::string error;         // not empty: the manifest could not be made
  bool filesFailed = false;  // a file failed: the manifest is wrong and not closed
};

// Writes the pass's manifest to `path` with its files on `fileThreads`
// threads of their own, taken as made, recording the filter's answers into
// `answers`. When a file fails (a full disk), its attachment's or
// property's text in the manifest is wrong: the files made are removed
// again and filesFailed set.
MadeManifest MakeWithFileThreads(ChunkPass& pass, const std::string& path, int fileThreads,
                                 std::vector<bool>& answers) {
  MadeManifest made;
  ManifestFile manifest(path);
  if (!manifest.IsOpen()) {
    made.error = kConvertCannotCreateManifest;
    return made;
  }
  ChunkFileWriter files(fileThreads);
  pass.manifest = &manifest;
  pass.files = &files;
  pass.answers = &answers;
  made.written = WriteManifest(pass);
  if (!files.Finish()) {
    files.RemoveCreated();
    made.filesFailed = true;
  } else if (!manifest.Close()) {
    made.error = kConvertCannotWriteManifest;
  }
  pass.files = nullptr;
  pass.manifest = nullptr;
  return made;
}

// Makes the pass again with every file written and checked in turn, as the
// manifest needs it, asking the filter nobody but replaying `answers`.
MadeManifest MakeAgainInTurn(ChunkPass& pass, const std::string& path, const std::vector<bool>& answers) {
  ChunkPass again = pass;
  again.counter = 0;
  again.files = nullptr;
  again.answers = nullptr;
  again.replay = &answers;
  again.replayed = 0;
  MadeManifest made;
  ManifestFile manifest(path);
  if (!manifest.IsOpen()) {
    made.error = kConvertCannotCreateManifest;
  } else {
    again.manifest = &manifest;
    made.written = WriteManifest(again);
    if (!manifest.Close()) made.error = kConvertCannotWriteManifest;
  }
  pass.counter = again.counter;
  return made;
}

// The chunk's manifest and files under the staged names; pass.counter ends
// as the items kept in the whole source.
MadeManifest MakeChunk(ChunkPass& pass, const std::string& stagedManifest, int fileThreads) {
  std::vector<bool> answers;
  const size_t leftOutBefore = pass.leftOut != nullptr ? pass.leftOut->size() : 0;
  MadeManifest made = MakeWithFileThreads(pass, stagedManifest, fileThreads, answers);
  if (made.filesFailed) {
    // The pass made again says again what it leaves out, and what it holds.
    if (pass.leftOut != nullptr) pass.leftOut->resize(leftOutBefore);
    if (pass.placed != nullptr) pass.placed->Clear();
    made = MakeAgainInTurn(pass, stagedManifest, answers);
  }
  return made;
}

// The environment value, a path as its bytes, when it is set and fits the
// program's path buffers (the same limit, in characters, as the writer's
// variables); else empty.
std::string DumpManifestPath() {
  const char* value = std::getenv(kDumpManifestEnv);
  if (value == nullptr) return {};
  return platform::WidenPath(value).size() < kPstWriterPathLimit ? std::string(value) : std::string();
}

// The first chunk's log line, with the items kept in the whole source, and
// its manifest's copy for diagnosis.
void ReportFirstManifest(bool includeImages, int32_t kept, const std::string& manifest) {
  LogEvent(kManifestLogEvent,
           platform::FormatText("images=%d msgs=%d chunk=%d", includeImages ? 1 : 0, kept, kManifestChunkSize)
               .c_str());
  if (const std::string dump = DumpManifestPath(); !dump.empty()) CopyFileOverwrite(manifest, dump);
}

// The writer request of chunk `chunk`. A later chunk's seed is the output,
// which the chunk's output replaces anyway: the writer extends it in place
// rather than copying it whole.
PstWriterRequest RequestFor(const ChunkLoopInput& input, int chunk) {
  // The launcher takes wide paths, the form of the caller's: the work
  // folder's change form here, where they leave the writing.
  const WorkSlot& slot = input.work->SlotOf(chunk);
  return PstWriterRequest{platform::WidenPath(slot.manifest), chunk == 0 ? input.seedPath : input.outputPath,
                          chunk == 0 ? input.outputPath : platform::WidenPath(slot.chunkOutput), input.writerPath,
                          chunk > 0};
}

}  // namespace

ChunkLoopResult WriteChunks(const ChunkLoopInput& input) {
  const ConversionWorkFolder& work = *input.work;
  ChunkLoopResult result;
  // Chunk k's run is runs[k % 2]. A later chunk's run is started ahead, as
  // soon as its files are placed, while the run before still writes: its
  // writer starts and loads its manifest meanwhile, and waits for its go,
  // which it gets once the run before has ended well.
  ChunkWriterRun runs[2];
  ChunkWriterRun* last = nullptr;  // the run started last, still to be finished
  // Shared with the conversions after this one: its last folders may still
  // be deleted while they run.
  SpentFolderDeleter& spentFolders = SpentFolderDeleter::Process();
  // Freed memory is not handed back between chunks: the next chunk takes
  // about as much again, and the hand-back (malloc_trim) stops every
  // processor running one of our threads once for each free range, which
  // on a virtual machine with busy neighbours cost 75-230 ms a time, some
  // 0.5 s of a 100,000-message write, for a peak no lower. The conversion's
  // memory goes back once, when its thread ends.
  for (int chunk = 0, start = 0;; ++chunk) {
    int32_t end = start + kManifestChunkSize;
    if (input.maxMessages >= 1) end = std::min(end, input.maxMessages);
    work.ClearStaged();
    ChunkPass pass = PassFor(input, chunk, start, end);
    pass.leftOut = &result.leftOut;
    ChunkPlacement chunkItems;
    pass.placed = &chunkItems;
    const MadeManifest made =
        MakeChunk(pass, work.stagedManifest, chunk == 0 ? kFirstChunkFileThreads : kChunkFileThreads);

    ChunkWriterRun* before = last;
    ChunkWriterRun* next = nullptr;
    bool placeFailed = false;
    std::string spent;
    if (made.error.empty()) {
      if (chunk == 0) ReportFirstManifest(input.includeImages, pass.counter, work.stagedManifest);
      if (made.written > 0) {
        // Into the slot the run before does not read.
        bool placed = false;
        spent = work.PlaceStagedChunk(chunk, placed);
        if (placed) {
          next = &runs[chunk % 2];
          next->Start(RequestFor(input, chunk), chunk == 0 ? std::wstring() : input.outputPath, made.written,
                      std::move(chunkItems), before != nullptr);
        }
        placeFailed = !placed;
      }
    }

    // The chunk before was written meanwhile; it ends first, and its failure
    // is the one reported. Only then may the next run touch the output.
    bool failed = false;
    if (before != nullptr) {
      last = nullptr;
      failed = !before->Finish(result.error, result.written, &result.leftOut, &result.messages);
    }
    if (next != nullptr && failed) {
      // Given up, as its gate is still closed: it ends touching nothing.
      std::string ignored;
      int32_t none = 0;
      next->Finish(ignored, none);
    } else if (next != nullptr) {
      next->Go();
      last = next;
    }
    // Handed over once the run has its go: when too many wait, the wait for
    // room is the running writer's time, not the next start's.
    if (!spent.empty()) spentFolders.Delete(spent);
    if (failed) break;
    if (!made.error.empty()) {
      result.error = made.error;
      break;
    }
    if (placeFailed) {
      result.error = kConvertCannotWriteManifest;
      break;
    }

    if (end >= pass.counter || (input.maxMessages >= 1 && end >= input.maxMessages)) break;
    start = end;
  }
  // The last chunk's run; an error ended the loop only with none pending.
  if (last != nullptr) last->Finish(result.error, result.written, &result.leftOut, &result.messages);
  return result;
}

}  // namespace tovrin
