// What happens when an output file already exists: the six answers of the
// file-exists prompt, the existence test and the free "_new(n)" name every
// writer of the program uses, and the run's sticky "all" answer.
//
// Plain code without wx: the picture batch asks from parallel items, the
// main window from its user-interface thread; the prompt itself is a
// callable the caller supplies (a dialog, or a fixed answer in tests).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace app {

// The prompt's answers, numbered as the dialog's `choice`.
enum class FileExistAnswer { Overwrite = 0, OverwriteAll = 1, Rename = 2, RenameAll = 3, Skip = 4, SkipAll = 5 };

// The answer for a choice number; anything out of range is Skip, the answer
// that loses nothing.
FileExistAnswer FileExistAnswerFromChoice(int choice);

// Whether anything is at `path`, found with lstat: an existing file that
// cannot be read, or a link that points nowhere, exists too, so it is never
// taken for a free name and written over. An empty path exists nowhere.
bool PathExists(const std::filesystem::path& path);

// The first free name beside `path`: "_new(n)" between the name and the
// extension (after the last dot of the file name), n = 1, 2, ...
// `taken` marks names that count as used although nothing is there yet.
std::filesystem::path MakeUniqueName(const std::filesystem::path& path,
                                     const std::function<bool(const std::filesystem::path&)>& taken = {});

enum class FileExistAction {
  kWrite,      // nothing is there: write to the path as it is
  kOverwrite,  // write over the existing file
  kRename,     // write to `path` of the decision instead
  kSkip,       // leave this output out
};

struct FileExistDecision {
  FileExistAction action = FileExistAction::kSkip;
  std::filesystem::path path;  // where to write; empty for kSkip
};

// One run's handling of existing outputs. The run starts with no sticky
// answer; an "all" answer (1, 3, 5) becomes sticky and answers every later
// existing file of the run without a prompt.
//
// Thread-safe: Decide holds one lock over the sticky answer, the prompt and
// the choice of a new name, so parallel callers see one prompt at a time
// and each acts on the answer it was given. Names handed out for a rename
// stay reserved for the run, so two callers never get the same new name
// before either has written it. The prompt runs under that lock: it must
// not call back into the same protocol.
class FileExistProtocol {
 public:
  using Prompt = std::function<FileExistAnswer(const std::filesystem::path& existing)>;

  explicit FileExistProtocol(Prompt prompt) : prompt_(std::move(prompt)) {}

  FileExistDecision Decide(const std::filesystem::path& path);

  // The sticky answer, if any.
  std::optional<FileExistAnswer> Sticky() const;
  // A new run: no sticky answer, no reserved names.
  void Reset();

 private:
  mutable std::mutex mutex_;
  Prompt prompt_;
  std::optional<FileExistAnswer> sticky_;
  std::set<std::filesystem::path> reserved_;
};

}  // namespace app
