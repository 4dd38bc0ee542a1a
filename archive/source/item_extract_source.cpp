/*
 * Writes a sparse extract of one item's nodes, with the message store, the name-to-id map and the
 * root folder, to a new file in the private temporary folder. It then opens that file with libpff
 * through OpenLibpffSource, reading the folder tree.
 */
#include "archive/source/item_extract_source.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/known_folders.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/node_extract.h"

namespace tovrin {
namespace {

// Removes the extract's file however the open ends.
class TempFile {
 public:
  // An empty path removes nothing.
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

 private:
  std::string path_;
};

}  // namespace

ArchiveSourcePtr OpenItemExtract(const std::string& path, uint32_t nid, std::string& error,
                                 const std::string& library, LibpffTrialProcess* trials, std::string* snapshot) {
  const std::string folder = platform::PrivateTempFolder();
  if (folder.empty()) {
    error = "no private temporary folder for the item's extract";
    return nullptr;
  }
  std::string name = folder + "/item-extract-XXXXXX";
  // mkstemp fills in the XXXXXX of `name` in place and creates the file; only its path is needed,
  // so the descriptor is closed at once.
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create the item's extract in " + folder;
    return nullptr;
  }
  close(fd);
  // Made once the file exists, so each return below, a failed write or libpff's refusal included,
  // unlinks it.
  const TempFile remove(name);
  // libpff's open looks for the message store, the name-to-id map and the
  // root folder; the item's parents come with it.
  const auto written = pstformat::WriteNodeExtract(path, {nid, pstformat::kNidMessageStore, pstformat::kNidNameToIdMap,
                                                     pstformat::kNidRootFolder},
                                              name);
  if (!written) {
    error = written.error().text();
    return nullptr;
  }
  return OpenLibpffSource(name, error, library, trials, nid, LibpffTrialReads::kFolderTree, snapshot);
}

}  // namespace tovrin
