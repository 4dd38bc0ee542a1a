// Whether a run can write to its destination folder, found out before the
// archive is scanned (a scan of a large archive takes minutes, and the
// writer would otherwise fail only after it), and what to tell the user
// when it cannot: in the user's words, never the writer's. The writer's
// own text goes to the log.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

namespace window {

enum class DestinationProblem {
  kNone,
  kNotCreated,    // it did not exist and could not be made
  kNotAFolder,    // something else lies under its name
  kReadOnly,      // a read-only file system
  kNoPermission,  // the user may not write there
  kFull,          // no room left on its drive
  kCannotWrite,   // any other reason
};

struct DestinationCheck {
  DestinationProblem problem = DestinationProblem::kNone;
  int error = 0;      // the system's error number, 0 with none
  bool created = false;  // the folder was made just now
};

// Makes `folder` (ending in a separator or not) with its missing parents
// when it does not exist, as the engine makes a missing output folder, and
// tries to write a small file into it (removed again): the destination is
// fit for a run when that succeeds. Leaves nothing behind but the folders
// it made.
DestinationCheck PrepareDestination(const std::wstring& folder);

// The problem of a destination that a write into it just failed on, found
// out again now (its drive may have filled while the run wrote): kNone when
// the folder still takes a file, and the failure lies elsewhere.
DestinationCheck RecheckDestination(const std::wstring& folder);

// The problem of a destination that a write into it just failed on, with
// the writer's own error (the engine's last error): a full drive when the
// writer says a file in `folder` found its drive full (the file it wrote is
// gone by then, and a look at the folder would find room again), else what
// RecheckDestination finds.
DestinationCheck RecheckAfterFailedWrite(const std::string& writerError, const std::wstring& folder);

// The message for a problem found before a run (`folder` named in it).
std::wstring DescribeDestinationProblem(DestinationProblem problem, const std::wstring& folder,
                                        const TextLookup& texts);

// The message for an output of a run that could not be written, with the
// destination's problem when one was found, else a pointer to the log.
// `cleaned`: the cleaned archive (the run failed), else the archive of
// removed duplicates (the run went on).
std::wstring DescribeWriteFailure(bool cleaned, const std::wstring& path, DestinationProblem problem);

// The words the log keeps for a problem ("read-only", "full", ...).
const char* DestinationProblemName(DestinationProblem problem);

}  // namespace window
