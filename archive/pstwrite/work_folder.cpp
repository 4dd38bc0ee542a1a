#include "archive/pstwrite/work_folder.h"

#include <cstdio>

#include "enginecore/engine_folders.h"

namespace tovrin {
namespace {

// A chunk's files are made under these names while the writer of the chunk
// before still reads the real ones; the manifest names the real ones.
constexpr char kStagedManifestFileName[] = "manifest.next.json";
constexpr char kStagedAttachmentFolderName[] = "att.next/";
// The chunk before's attachment folder, moved aside to be deleted; the
// chunk's number follows.
constexpr char kSpentAttachmentFolderName[] = "att.done.";

// `folder` + `name`, or empty when there is no folder.
std::string Below(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : folder + name;
}

}  // namespace

ConversionWorkFolder::ConversionWorkFolder(const std::string& tempBase)
    : folder(Below(tempBase, kWorkFolderName)),
      attachments(Below(folder, kAttachmentFolderName)),
      manifest(Below(folder, kManifestFileName)),
      chunkOutput(Below(folder, kChunkOutputFileName)),
      stagedAttachments(Below(folder, kStagedAttachmentFolderName)),
      stagedManifest(Below(folder, kStagedManifestFileName)) {
  if (!folder.empty()) {
    EnsureDirectory(folder);
    EnsureDirectory(attachments);
  }
}

ConversionWorkFolder::~ConversionWorkFolder() {
  if (!folder.empty()) DeleteFolderTree(folder);
}

void ConversionWorkFolder::ClearStaged() const {
  if (!stagedAttachments.empty()) {
    DeleteFolderTree(stagedAttachments);
    EnsureDirectory(stagedAttachments);
  }
}

std::string ConversionWorkFolder::SpentAttachments(int chunk) const {
  return folder.empty() ? std::string() : folder + kSpentAttachmentFolderName + std::to_string(chunk) + "/";
}

std::string ConversionWorkFolder::PlaceStagedChunk(int chunk, bool& placed) const {
  const std::string folderPath = StripTrailingSeparators(attachments);
  std::string spent = SpentAttachments(chunk);
  if (std::rename(folderPath.c_str(), StripTrailingSeparators(spent).c_str()) != 0) {
    DeleteFolderTree(attachments);
    spent.clear();
  }
  // The chunk before's manifest goes first: renamed over, the file system
  // would write the new one out to the disk before the rename returns.
  std::remove(manifest.c_str());
  placed = std::rename(StripTrailingSeparators(stagedAttachments).c_str(), folderPath.c_str()) == 0 &&
           std::rename(stagedManifest.c_str(), manifest.c_str()) == 0;
  return spent;
}

}  // namespace tovrin
