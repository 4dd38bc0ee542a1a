#include "archive/pstwrite/work_folder.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "archive/pstwrite/spent_folders.h"
#include "enginecore/engine_folders.h"

namespace tovrin {
namespace {

// A chunk's files are made under these names while the writer of the chunk
// before still reads the real ones; the manifest names the real ones.
constexpr char kStagedManifestFileName[] = "manifest.next.json";
constexpr char kStagedAttachmentFolderName[] = "att.next/";
// A folder of files done with, moved aside to be deleted; a number of its
// own in the process follows.
constexpr char kSpentFolderName[] = "att.done.";
// The work folder moved aside at the end of a conversion: its path without
// the separator, this, and a number of its own.
constexpr char kSpentWorkFolderSuffix[] = ".done.";

// A number not handed out before in this process.
std::string NextSpentNumber() {
  static std::atomic<unsigned long> next{0};
  return std::to_string(next.fetch_add(1));
}

// `folder` + `name`, or empty when there is no folder.
std::string Below(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : folder + name;
}

// `folder` + `name` with the slot's number for its '#'.
std::string InSlot(const std::string& folder, const char* name, int slot) {
  std::string path = Below(folder, name);
  if (const size_t at = path.rfind('#'); at != std::string::npos) path.replace(at, 1, std::to_string(slot));
  return path;
}

WorkSlot SlotBelow(const std::string& folder, int slot) {
  return WorkSlot{InSlot(folder, kAttachmentFolderName, slot), InSlot(folder, kManifestFileName, slot),
                  InSlot(folder, kChunkOutputFileName, slot)};
}

}  // namespace

ConversionWorkFolder::ConversionWorkFolder(const std::string& tempBase)
    : folder(Below(tempBase, kWorkFolderName)),
      slots{SlotBelow(folder, 0), SlotBelow(folder, 1)},
      stagedAttachments(Below(folder, kStagedAttachmentFolderName)),
      stagedManifest(Below(folder, kStagedManifestFileName)) {
  if (!folder.empty()) {
    EnsureDirectory(folder);
    for (const WorkSlot& slot : slots) EnsureDirectory(slot.attachments);
  }
}

ConversionWorkFolder::~ConversionWorkFolder() {
  if (folder.empty()) return;
  // Deleting the last chunk's files took a busy disk a few hundred
  // milliseconds, which the caller waited for.
  const std::string path = StripTrailingSeparators(folder);
  // Only a folder is ours to move: a file or a link in its place is left, as
  // the deletion leaves it.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const std::string spent = path + kSpentWorkFolderSuffix + NextSpentNumber();
  if (std::rename(path.c_str(), spent.c_str()) == 0) {
    SpentFolderDeleter::Process().Delete(spent + "/", false);
  } else {
    DeleteFolderTree(folder);
  }
}

void ConversionWorkFolder::ClearStaged() const {
  if (!stagedAttachments.empty()) {
    DeleteFolderTree(stagedAttachments);
    EnsureDirectory(stagedAttachments);
  }
}

std::string ConversionWorkFolder::SpentFolder() const {
  return folder.empty() ? std::string() : folder + kSpentFolderName + NextSpentNumber() + "/";
}

std::string ConversionWorkFolder::PlaceStagedChunk(int chunk, bool& placed) const {
  const std::string& attachments = SlotOf(chunk).attachments;
  const std::string& manifest = SlotOf(chunk).manifest;
  const std::string folderPath = StripTrailingSeparators(attachments);
  std::string spent = SpentFolder();
  if (std::rename(folderPath.c_str(), StripTrailingSeparators(spent).c_str()) != 0) {
    DeleteFolderTree(attachments);
    spent.clear();
  }
  // The slot's old manifest goes first: renamed over, the file system
  // would write the new one out to the disk before the rename returns. It
  // goes with the spent folder: removed here, its blocks were freed while
  // the next writer run waited to start. Only a file goes there: whatever
  // else took its name stays in the way, as removing leaves it.
  struct stat info {};
  if (spent.empty() || ::lstat(manifest.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      std::rename(manifest.c_str(), (spent + manifest.substr(folder.size())).c_str()) != 0) {
    std::remove(manifest.c_str());
  }
  placed = std::rename(StripTrailingSeparators(stagedAttachments).c_str(), folderPath.c_str()) == 0 &&
           std::rename(stagedManifest.c_str(), manifest.c_str()) == 0;
  return spent;
}

}  // namespace tovrin
