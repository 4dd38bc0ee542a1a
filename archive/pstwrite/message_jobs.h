// A folder's messages read and written on helper threads while the
// conversion thread walks on, for a file whose distinct items the source
// lets several threads read at once (ReadsConcurrently). The
// conversion thread still asks the filter and numbers the messages; each
// message of the chunk becomes a job of an OrderedJobs queue, which a helper
// reaches again through its own items of the folders above it and writes as
// an element of its own (its files under its number, as always). The
// conversion thread takes the elements into the manifest in the messages'
// order, and says what was left out, so the manifest, the files and the log
// lines of the conversion thread are what writing the messages one after
// the other gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/chunk_pass.h"
#include "archive/pstwrite/item_element.h"
#include "archive/walk/mail_walk.h"
#include "archive/walk/ordered_jobs.h"

namespace tovrin {

class MessageJobs {
 public:
  // Starts up to `helpers` threads over the folders of `walk`, which must
  // outlive this object; each frees its items before this object is gone.
  MessageJobs(const MailWalk& walk, int helpers);

  // True when any helper could be started; without one, the conversion
  // thread writes every message itself.
  bool Helping() const { return jobs_.Helping(); }

  // Adds the message `index` of `folder`, numbered `number`, for the pass;
  // takes what is done at the front into the pass's manifest (waiting for
  // the oldest when many wait). Returns the messages taken in.
  int Add(ChunkPass& pass, const WalkFolder& folder, int32_t index, int32_t number, ClassCheck check);

  // Takes every job into the pass's manifest, waiting for each. Returns the
  // messages written.
  int TakeAll(ChunkPass& pass);

 private:
  static constexpr size_t kMaxJobs = 64;

  struct Job {
    ChunkPass pass;  // the pass the message belongs to, its manifest the helper's own
    const WalkFolder* folder = nullptr;
    int32_t index = 0;
    int32_t number = 0;
    ClassCheck check = ClassCheck::kNone;
    ItemOutcome outcome = ItemOutcome::kNoItem;
    std::vector<std::string> leftOut;
    std::string element;
  };

  // What a helper thread writes with: its own folder items.
  static OrderedJobs<Job>::Work Writer(const MailWalk& walk);

  // Says what was left out and hands a written element to the manifest;
  // returns 1 when it was written, else 0.
  static int Take(ChunkPass& pass, Job& job);

  OrderedJobs<Job> jobs_;
};

}  // namespace tovrin
