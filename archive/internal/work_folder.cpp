#include "archive/internal/work_folder.h"

#include <cstdio>

#include "archive/pst_export.h"
#include "enginecore/engine_utils.h"

namespace tovrin {
namespace {

// A chunk's files are made under these names while the writer of the chunk
// before still reads the real ones; the manifest names the real ones.
constexpr wchar_t kStagedManifestFileName[] = L"manifest.next.json";
constexpr wchar_t kStagedAttachmentFolderName[] = L"att.next/";
// The chunk before's attachment folder, moved aside to be deleted.
constexpr wchar_t kSpentAttachmentFolderName[] = L"att.done/";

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
      stagedManifest(Below(folder, kStagedManifestFileName)),
      spentAttachments(Below(folder, kSpentAttachmentFolderName)) {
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

bool ConversionWorkFolder::PlaceStagedChunk() const {
  const std::string folderPath = WideToUtf8(StripTrailingSeparators(attachments));
  DeleteFolderTree(spentAttachments);
  if (std::rename(folderPath.c_str(), WideToUtf8(StripTrailingSeparators(spentAttachments)).c_str()) != 0) {
    DeleteFolderTree(attachments);
  }
  // The chunk before's manifest goes first: renamed over, the file system
  // would write the new one out to the disk before the rename returns.
  const std::string manifestPath = WideToUtf8(manifest);
  std::remove(manifestPath.c_str());
  return std::rename(WideToUtf8(StripTrailingSeparators(stagedAttachments)).c_str(), folderPath.c_str()) == 0 &&
         std::rename(WideToUtf8(stagedManifest).c_str(), manifestPath.c_str()) == 0;
}

}  // namespace tovrin
