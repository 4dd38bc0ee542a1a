// The work folder of a conversion, fixed per process below the engine's
// temporary folder, and where each chunk's files lie in it: a chunk's
// manifest and attachment files are made under staged names while the
// writer of the chunk before still reads its own, then moved to the names
// the manifest gives them. Those names come in two slots, used by turns
// (chunk k takes slot k % 2), each with its manifest, attachment folder and
// writer output (and so the writer's undo journal beside it): a chunk is
// placed, and its writer started, while the writer of the chunk before
// still reads the other slot.
//
// Every path is the file system's bytes (platform/path_text.h), as the
// writing keeps them from the engine's temporary folder to the manifest.
#pragma once

#include <string>

namespace tovrin {

// The work folder below GetEngineTempBase() and the names inside it.
inline constexpr char kWorkFolderName[] = "bxwork/";
// The names of a slot are these with the slot's number inserted where '#'
// stands ("att0/", "manifest1.json").
inline constexpr char kAttachmentFolderName[] = "att#/";
inline constexpr char kManifestFileName[] = "manifest#.json";
inline constexpr char kChunkOutputFileName[] = "chunk_out#.pst";
inline constexpr int kWorkSlots = 2;

// The paths of one slot; empty when the work folder's are.
struct WorkSlot {
  std::string attachments;  // the attachment folder the manifest names, with its trailing '/'
  std::string manifest;     // the manifest the writer reads
  std::string chunkOutput;  // the writer's output when the chunk is not the first
};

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

  // The slot of chunk `chunk` (from 0).
  const WorkSlot& SlotOf(int chunk) const { return slots[chunk % kWorkSlots]; }

  // Moves the staged chunk's files to the names its manifest gives them in
  // the slot of chunk `chunk`; what the slot held (the attachment folder of
  // the chunk two before, whose run has ended, with its manifest) goes aside
  // to a SpentFolder(), which is returned for deletion (or is deleted at once
  // when it cannot be moved, and empty returned). `placed` is true when both
  // moves succeeded.
  std::string PlaceStagedChunk(int chunk, bool& placed) const;

  // A folder name of its own in the work folder, with its trailing '/', for
  // files done with: a folder still being deleted is never in the way, and
  // one that is waiting for deletion when its work folder is moved aside is
  // never another's name.
  std::string SpentFolder() const;

  // Folders end with '/'.
  const std::string folder;
  const WorkSlot slots[kWorkSlots];
  const std::string stagedAttachments;
  const std::string stagedManifest;
};

}  // namespace tovrin
