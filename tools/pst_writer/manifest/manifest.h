// The writer's input: the folder tree (and, in a later version, messages) the
// archive engine describes in manifest.json.
#pragma once

#include <string>
#include <vector>

namespace pstw {

// Folder names longer than this are refused: Outlook's own limit for a
// folder's display name.
constexpr size_t kMaxFolderNameLength = 255;

struct ManifestFolder {
  std::u16string name;  // empty for the manifest's root (the mail root)
  std::vector<ManifestFolder> folders;
};

struct Manifest {
  ManifestFolder root;
  size_t folderCount = 0;
  std::vector<std::string> warnings;  // repaired text, each naming the member
};

// Parses manifest text. Throws PstError kBadInput naming the member (as a
// path such as root.folders[2].name) and the byte position of what is wrong.
Manifest ParseManifest(const std::string& text);

// Reads and parses the manifest file. Throws kIo when it cannot be read,
// kBadInput as ParseManifest.
Manifest LoadManifest(const std::string& path);

}  // namespace pstw
