// The work folder of a conversion, fixed per process below the engine's
// temporary folder, and where each chunk's files lie in it: a chunk's
// manifest and attachment files are made under staged names while the
// writer of the chunk before still reads the real ones, then moved to the
// names the manifest gives them.
//
// Every path is the file system's bytes (platform/path_text.h), as the
// writing keeps them from the engine's temporary folder to the manifest.
#pragma once

#include <string>

namespace tovrin {

// The work folder below GetEngineTempBase() and the names inside it.
inline constexpr char kWorkFolderName[] = "bxwork/";
inline constexpr char kAttachmentFolderName[] = "att/";
inline constexpr char kManifestFileName[] = "manifest.json";
inline constexpr char kChunkOutputFileName[] = "chunk_out.pst";

class ConversionWorkFolder {
 public:
  // Composes the paths below `tempBase` (GetEngineTempBase() as its bytes,
  // with its trailing separator) and makes the work folder and its attachment folder.
  // An empty base, when there is no private temporary folder, leaves every
  // path empty: nothing is made, and the manifest then fails to open.
  explicit ConversionWorkFolder(const std::string& tempBase);
  // Removes the work folder with everything in it: moves it aside under a
  // name of its own, at once free for the next conversion, and hands it to
  // SpentFolderDeleter::Process(); deletes it here when it cannot be moved.
  ~ConversionWorkFolder();
  ConversionWorkFolder(const ConversionWorkFolder&) = delete;
  ConversionWorkFolder& operator=(const ConversionWorkFolder&) = delete;

  // Makes the staged attachment folder anew and empty, for the next chunk.
  void ClearStaged() const;

  // Moves the staged chunk's files to the names its manifest gives them; the
  // chunk before's attachment folder, with its manifest, goes aside to a
  // SpentFolder(), which is returned for deletion (or is deleted at once when
  // it cannot be moved, and empty returned). `placed` is true when both moves
  // succeeded.
  std::string PlaceStagedChunk(bool& placed) const;

  // A folder name of its own in the work folder, with its trailing '/', for
  // files done with: a folder still being deleted is never in the way, and
  // one that is waiting for deletion when its work folder is moved aside is
  // never another's name.
  std::string SpentFolder() const;

  // Folders end with '/'.
  const std::string folder;
  const std::string attachments;   // the attachment folder the manifest names
  const std::string manifest;      // the manifest the writer reads
  const std::string chunkOutput;   // the writer's output for every chunk after the first
  const std::string stagedAttachments;
  const std::string stagedManifest;
};

}  // namespace tovrin
