// The work folder of a conversion, fixed per process below the engine's
// temporary folder, and where each chunk's files lie in it: a chunk's
// manifest and attachment files are made under staged names while the
// writer of the chunk before still reads the real ones, then moved to the
// names the manifest gives them.
#pragma once

#include <string>

namespace tovrin {

// The work folder below GetEngineTempBase() and the names inside it.
inline constexpr wchar_t kWorkFolderName[] = L"bxwork/";
inline constexpr wchar_t kAttachmentFolderName[] = L"att/";
inline constexpr wchar_t kManifestFileName[] = L"manifest.json";
inline constexpr wchar_t kChunkOutputFileName[] = L"chunk_out.pst";

class ConversionWorkFolder {
 public:
  // Composes the paths below `tempBase` (GetEngineTempBase(), with its
  // trailing separator) and makes the work folder and its attachment folder.
  // An empty base, when there is no private temporary folder, leaves every
  // path empty: nothing is made, and the manifest then fails to open.
  explicit ConversionWorkFolder(const std::wstring& tempBase);
  // Removes the work folder with everything in it.
  ~ConversionWorkFolder();
  ConversionWorkFolder(const ConversionWorkFolder&) = delete;
  ConversionWorkFolder& operator=(const ConversionWorkFolder&) = delete;

  // Makes the staged attachment folder anew and empty, for the next chunk.
  void ClearStaged() const;

  // Moves the staged chunk's files to the names its manifest gives them; the
  // chunk before's attachment folder goes aside to SpentAttachments(chunk),
  // which is returned for deletion (or is deleted at once when it cannot be
  // moved, and empty returned). `placed` is true when both moves succeeded.
  std::wstring PlaceStagedChunk(int chunk, bool& placed) const;

  // Where chunk `chunk` moves the attachment folder of the chunk before,
  // with its trailing '/': a name of its own for each chunk, so that a
  // folder still being deleted is never in the way.
  std::wstring SpentAttachments(int chunk) const;

  // Folders end with '/'.
  const std::wstring folder;
  const std::wstring attachments;   // the attachment folder the manifest names
  const std::wstring manifest;      // the manifest the writer reads
  const std::wstring chunkOutput;   // the writer's output for every chunk after the first
  const std::wstring stagedAttachments;
  const std::wstring stagedManifest;
};

}  // namespace tovrin
