// What pffexport (-d -m items) would write of an archive, read instead in
// this process through an archive source (libpff's, or our reader): the
// same tree of folders, items and property values, without writing and
// parsing tens of thousands of files, which made pffexport's reading the
// cost of the copy tests on large archives. One test keeps the two
// readings side by side.
#pragma once

#include <string>
#include <vector>

#include "archive/source/archive_source.h"
#include "archive/tests/pff_export_compare.h"

namespace tovrin::testing {

// The names of the root folder's sub-folders, as pffexport names the top
// folders of its export.
std::vector<std::string> TopFolderNames(ArchiveSource& source);

// The tree of the folders at and below `mailRoot` ('/' between the names of
// the folders from the root folder down), as ReadPffExport reads it from
// pffexport's export, with two differences: an item and an attached item
// are named by their place ("Item00003", "Attachment00001/Item00001")
// rather than by their class, and an attachment's values ("Attachments#N")
// are all the attachment's own, of which pffexport lists only those its
// attachments table holds. Items whose type libpff cannot tell are left
// out, as pffexport leaves them out. Throws std::runtime_error when
// `mailRoot` is not there.
PffTree ReadSourceTree(ArchiveSource& source, const std::string& mailRoot);

// The same, from `archive` opened with libpff in this process.
PffTree ReadLibpffTree(const std::string& archive, const std::string& mailRoot);

}  // namespace tovrin::testing
