/*
 * Decides what happens when a file to be written already exists. FileExistProtocol::Decide works
 * under its mutex. A path that is neither on disk nor reserved is written as it is. Otherwise it
 * uses a stored "All" answer, or else asks the prompt callback, and that callback's All answers
 * are kept for later calls. A rename picks a free "<name>_new(<n>)<ext>" and reserves it, so later
 * decisions treat it as taken; Reset clears both the stored answer and the reservations.
 */
#include "app/file_exist_prompt.h"

#include <sys/stat.h>

#include <string>

namespace app {

FileExistAnswer FileExistAnswerFromChoice(int choice) {
  // Choices outside 0..5 become Skip; the choices in between are cast straight to the enum.
  if (choice < 0 || choice > 5) return FileExistAnswer::Skip;
  return static_cast<FileExistAnswer>(choice);
}

bool PathExists(const std::filesystem::path& path) {
  struct stat st {};
  // Uses lstat, so a dangling symbolic link counts as existing; an empty path never exists.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::filesystem::path MakeUniqueName(const std::filesystem::path& path,
                                     const std::function<bool(const std::filesystem::path&)>& taken) {
  // The extension is what follows the file name's last dot, so ".pst" alone
  // is an extension with an empty name (std::filesystem would call it a
  // name without extension).
  const std::string file = path.filename().string();
  const size_t dot = file.find_last_of('.');
  // "mail.pst" gives name "mail" and ".pst"; "a.tar.gz" splits as "a.tar" and ".gz", giving
  // "a.tar_new(1).gz".
  const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
  const std::filesystem::path folder = path.parent_path();
  // Counts up from 1 with no upper bound until a name is free on disk and not taken.
  for (int n = 1;; ++n) {
    const std::string candidateName = name + "_new(" + std::to_string(n) + ")" + extension;
    std::filesystem::path candidate = folder.empty() ? std::filesystem::path(candidateName) : folder / candidateName;
    if (!PathExists(candidate) && !(taken && taken(candidate))) return candidate;
  }
}

FileExistDecision FileExistProtocol::Decide(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reserved names count as existing, so two renames in a row never get the same name.
  if (!PathExists(path) && reserved_.count(path) == 0) return {FileExistAction::kWrite, path};
  FileExistAnswer answer;
  if (sticky_) {
    answer = *sticky_;
  } else {
    // The prompt runs while the mutex is held, so concurrent Decide calls wait for the answer;
    // with no prompt the answer is Skip.
    answer = prompt_ ? prompt_(path) : FileExistAnswer::Skip;
    if (answer == FileExistAnswer::OverwriteAll || answer == FileExistAnswer::RenameAll ||
        answer == FileExistAnswer::SkipAll) {
      sticky_ = answer;
    }
  }
  switch (answer) {
    case FileExistAnswer::Overwrite:
    case FileExistAnswer::OverwriteAll:
      return {FileExistAction::kOverwrite, path};
    case FileExistAnswer::Rename:
    case FileExistAnswer::RenameAll: {
      std::filesystem::path renamed =
          MakeUniqueName(path, [this](const std::filesystem::path& p) { return reserved_.count(p) != 0; });
      reserved_.insert(renamed);
      return {FileExistAction::kRename, renamed};
    }
    case FileExistAnswer::Skip:
    case FileExistAnswer::SkipAll:
      break;
  }
  // A skip carries an empty path.
  return {FileExistAction::kSkip, {}};
}

std::optional<FileExistAnswer> FileExistProtocol::Sticky() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sticky_;
}

void FileExistProtocol::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  sticky_.reset();
  reserved_.clear();
}

}  // namespace app
