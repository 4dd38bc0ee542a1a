#include "window/archive_panel/destination_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/pst_export.h"
#include "platform/path_text.h"
#include "window/archive_panel/run_texts.h"

namespace window {
namespace {

// What the trial file asks of the drive: a cleaned archive needs far more,
// but a drive without this much is full for any run.
constexpr off_t kTrialBytes = off_t{1} << 20;

DestinationProblem ProblemOf(int error) {
  switch (error) {
    case EROFS:
      return DestinationProblem::kReadOnly;
    case EACCES:
    case EPERM:
      return DestinationProblem::kNoPermission;
    case ENOSPC:
    case EDQUOT:
      return DestinationProblem::kFull;
    case ENOTDIR:
    case EEXIST:
      return DestinationProblem::kNotAFolder;
    default:
      return DestinationProblem::kCannotWrite;
  }
}

DestinationCheck Fail(DestinationProblem problem, int error) {
  DestinationCheck check;
  check.problem = problem;
  check.error = error;
  return check;
}

// Writes a trial file into the folder (narrow path, with its separator) and
// removes it again.
DestinationCheck TryWrite(const std::string& folder) {
  std::string name = folder + ".tamberlyn-write-test-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(ProblemOf(error), error);
  }
  // Room is taken at once where the file system can; where it cannot, the
  // file's existence is all there is to learn.
  const int allocated = ::posix_fallocate(fd, 0, kTrialBytes);
  ::close(fd);
  ::unlink(buffer.data());
  if (allocated == ENOSPC || allocated == EDQUOT) return Fail(DestinationProblem::kFull, allocated);
  return {};
}

std::string WithSeparator(const std::wstring& folder) {
  std::string narrow = platform::NarrowPath(folder);
  if (narrow.empty() || narrow.back() != '/') narrow += '/';
  return narrow;
}

// The first of the folder and its parents that exists.
std::string ExistingAncestor(const std::string& folder) {
  std::filesystem::path at(folder);
  std::error_code ec;
  while (!at.empty() && !std::filesystem::exists(at, ec)) {
    const std::filesystem::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  return at.string();
}

}  // namespace

DestinationCheck PrepareDestination(const std::wstring& folder) {
  if (folder.empty()) return Fail(DestinationProblem::kNotCreated, ENOENT);
  const std::string narrow = WithSeparator(folder);
  struct stat st {};
  bool created = false;
  std::string above;  // the nearest folder that existed before, when one is made
  if (::stat(narrow.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      const int error = errno;
      return Fail(error == ENOTDIR ? DestinationProblem::kNotAFolder : ProblemOf(error), error);
    }
    above = ExistingAncestor(narrow);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(narrow), ec);
    if (ec) {
      // Why it cannot be made says more than that it cannot.
      const int error = ec.value();
      if (error == EROFS || error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT) {
        return Fail(ProblemOf(error), error);
      }
      struct stat in {};
      if (!above.empty() && ::stat(above.c_str(), &in) == 0 && !S_ISDIR(in.st_mode)) {
        return Fail(DestinationProblem::kNotAFolder, ENOTDIR);
      }
      return Fail(DestinationProblem::kNotCreated, error);
    }
    created = true;
  } else if (!S_ISDIR(st.st_mode)) {
    return Fail(DestinationProblem::kNotAFolder, ENOTDIR);
  }
  DestinationCheck check = TryWrite(narrow);
  check.created = created;
  if (created && check.problem != DestinationProblem::kNone) {
    // Nothing of a destination that cannot be used stays behind: the
    // folders made for it go again, from the deepest up, while empty.
    std::error_code ec;
    for (std::filesystem::path at = std::filesystem::path(narrow).parent_path();
         !at.empty() && at.string() != above && std::filesystem::remove(at, ec); at = at.parent_path()) {
    }
  }
  return check;
}

DestinationCheck RecheckDestination(const std::wstring& folder) {
  const std::string narrow = WithSeparator(folder);
  struct stat st {};
  if (::stat(narrow.c_str(), &st) != 0) {
    const int error = errno;
    return Fail(error == ENOENT ? DestinationProblem::kNotCreated : ProblemOf(error), error);
  }
  return TryWrite(narrow);
}

DestinationCheck RecheckAfterFailedWrite(const std::string& writerError, const std::wstring& folder) {
  if (tovrin::FailedForWantOfSpaceIn(writerError, WithSeparator(folder))) return Fail(DestinationProblem::kFull, ENOSPC);
  return RecheckDestination(folder);
}

namespace {

std::wstring Why(DestinationProblem problem, const TextLookup* texts) {
  auto get = [texts](const KeyedText& text) { return texts != nullptr ? texts->Get(text) : LocalText(text); };
  switch (problem) {
    case DestinationProblem::kNotCreated:
      return get(kDestinationNotCreated);
    case DestinationProblem::kNotAFolder:
      return get(kDestinationNotAFolder);
    case DestinationProblem::kReadOnly:
      return get(kDestinationReadOnly);
    case DestinationProblem::kNoPermission:
      return get(kDestinationNoPermission);
    case DestinationProblem::kFull:
      return get(kDestinationFull);
    case DestinationProblem::kNone:
    case DestinationProblem::kCannotWrite:
      break;
  }
  return get(kDestinationSeeLog);
}

}  // namespace

std::wstring DescribeDestinationProblem(DestinationProblem problem, const std::wstring& folder,
                                        const TextLookup& texts) {
  return FillIn(texts.Get(kDestinationUnusableFormat).c_str(), {platform::DisplayPath(folder), Why(problem, &texts)});
}

std::wstring DescribeWriteFailure(bool cleaned, const std::wstring& path, DestinationProblem problem) {
  const KeyedText& format = cleaned ? kCleanedNotWrittenFormat : kBackupNotWrittenFormat;
  return FillIn(LocalText(format).c_str(), {platform::DisplayPath(path), Why(problem, nullptr)});
}

const char* DestinationProblemName(DestinationProblem problem) {
  switch (problem) {
    case DestinationProblem::kNone:
      return "none";
    case DestinationProblem::kNotCreated:
      return "not-created";
    case DestinationProblem::kNotAFolder:
      return "not-a-folder";
    case DestinationProblem::kReadOnly:
      return "read-only";
    case DestinationProblem::kNoPermission:
      return "no-permission";
    case DestinationProblem::kFull:
      return "full";
    case DestinationProblem::kCannotWrite:
      break;
  }
  return "cannot-write";
}

}  // namespace window
