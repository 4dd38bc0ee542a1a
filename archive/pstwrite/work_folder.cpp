#include "archive/pstwrite/work_folder.h"

#include <cstdio>

#include "enginecore/engine_utils.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// A chunk's files are made under these names while the writer of the chunk
// before still reads the real ones; the manifest names the real ones.
constexpr wchar_t kStagedManifestFileName[] = L"manifest.next.json";
constexpr wchar_t kStagedAttachmentFolderName[] = L"att.next/";
// The chunk before's attachment folder, moved aside to be deleted; the
// chunk's number follows.
constexpr wchar_t kSpentAttachmentFolderName[] = L"att.done.";

// `folder` + `name`, or empty when there is no folder.
std::wstring Below(const std::wstring& folder, const wchar_t* name) {
  return folder.empty() ? std::wstring() : folder + name;
}

}  // namespace

ConversionWorkFolder::ConversionWorkFolder(const std::wstring& tempBase)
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

std::wstring ConversionWorkFolder::SpentAttachments(int chunk) const {
  return folder.empty() ? std::wstring() : folder + kSpentAttachmentFolderName + std::to_wstring(chunk) + L"/";
}

std::wstring ConversionWorkFolder::PlaceStagedChunk(int chunk, bool& placed) const {
  const std::string folderPath = platform::NarrowPath(StripTrailingSeparators(attachments));
  std::wstring spent = SpentAttachments(chunk);
  if (std::rename(folderPath.c_str(), platform::NarrowPath(StripTrailingSeparators(spent)).c_str()) != 0) {
    DeleteFolderTree(attachments);
    spent.clear();
  }
  // The chunk before's manifest goes first: renamed over, the file system
  // would write the new one out to the disk before the rename returns.
  const std::string manifestPath = platform::NarrowPath(manifest);
  std::remove(manifestPath.c_str());
  placed = std::rename(platform::NarrowPath(StripTrailingSeparators(stagedAttachments)).c_str(), folderPath.c_str()) == 0 &&
           std::rename(platform::NarrowPath(stagedManifest).c_str(), manifestPath.c_str()) == 0;
  return spent;
}

}  // namespace tovrin
