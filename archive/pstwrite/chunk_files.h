// The files of one chunk pass (attachment data and large property values),
// created, written, closed and checked on threads of their own, so that the
// conversion thread only reads the source and goes on. Those threads touch
// bytes and paths alone, never libpff or the caller's filter.
//
// A file is taken as written when it is handed over; whether it really was
// is known only once Finish has waited for every file. A pass whose files
// did not all succeed is made again without this writer (see chunk_loop.h),
// since the manifest text depends on each file's outcome.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {

// Attachments up to this size are read whole and handed over; larger ones
// are streamed block by block on the conversion thread, as they always were.
inline constexpr size_t kHandedOverFileBytes = 4u << 20;

// The bytes handed over and not yet written, beyond which handing over
// waits: a chunk of large attachments must not pile up in memory.
inline constexpr size_t kQueuedFileBytesLimit = 16u << 20;

// Threads creating files in one folder contend on its directory lock; one
// keeps up with the conversion thread.
inline constexpr int kChunkFileThreads = 1;
// The first chunk's: no writer run goes on while it is made, and the one
// file thread was what its helpers waited for (its writes, unlike the
// creates, go on side by side).
inline constexpr int kFirstChunkFileThreads = 2;

class ChunkFileWriter {
 public:
  enum class Kind {
    // As a streamed attachment is: removed again when a write or the close
    // fails; opened for reading as well as writing, which is what makes it
    // count as readable.
    kAttachment,
    // Written whole (WriteStringToFile); what a failed write left stays.
    kProperty,
  };

  // Starts `threads` file threads; when none can be had, each file is
  // written at once by the caller.
  explicit ChunkFileWriter(int threads = kChunkFileThreads, size_t queueLimit = kQueuedFileBytesLimit);
  // Finishes: every file handed over is written before the threads end.
  ~ChunkFileWriter();
  ChunkFileWriter(const ChunkFileWriter&) = delete;
  ChunkFileWriter& operator=(const ChunkFileWriter&) = delete;

  // Hands `data` over to become the file `path` (the file system's bytes).
  // False only when the file was written here and failed; true otherwise.
  bool Write(const std::string& path, std::string data, Kind kind);

  // Waits until every file handed over is written and checked and ends the
  // threads (later files are written at once). True when every file of this
  // writer succeeded.
  bool Finish();

  // After Finish: removes every file this writer created, so that the pass
  // can be made again as if they had never been.
  void RemoveCreated();

 private:
  struct Job {
    std::string path;
    std::string data;
    Kind kind;
  };
  class HeldFolder;
  // Writes one file, in `held`'s folder when not null; true when it
  // succeeded. `created`: the file was made.
  static bool WriteFile(const Job& job, bool& created, HeldFolder* held);
  void Record(const Job& job, bool ok, bool created);
  void Work();

  std::mutex mutex_;
  std::condition_variable work_;   // a job or the end is waiting
  std::condition_variable space_;  // bytes were written, or all of them
  std::deque<Job> queue_;
  size_t queuedBytes_ = 0;  // queued or being written
  size_t busy_ = 0;         // jobs being written
  size_t queueLimit_;
  bool closing_ = false;
  bool failed_ = false;
  std::vector<std::string> created_;
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
