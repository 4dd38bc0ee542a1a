// libpff's reading of one item of an archive, made in about constant time:
// libpff opens a sparse extract of the archive (pstformat/ndb/node_extract.h)
// that holds the item's nodes and blocks where the archive has them, with
// the few nodes libpff's open of any store looks for, instead of the whole
// file, whose open walks every node. The item, damage and all, then reads
// from the extract as from the archive.
#pragma once

#include <cstdint>
#include <string>

#include "archive/source/archive_source.h"
#include "archive/source/libpff_source.h"

namespace tovrin {

// Opens with the libpff of `library` an extract of the item of the node
// B-tree `nid` of the archive at `path`; null with `error` set when the
// extract cannot be made or libpff refuses it. The extract is written in
// the program's private temporary folder and removed before this returns,
// whatever the outcome: libpff reads on from the handle it keeps open.
// `trials`, when given, makes the trial open (one process for the extracts
// of one archive). With `snapshot` too, the item is read whole in that
// process and handed back as its snapshot where it can be (OpenLibpffSource):
// `snapshot` gets it, and the extract is not opened here (null, `error`
// empty).
ArchiveSourcePtr OpenItemExtract(const std::string& path, uint32_t nid, std::string& error,
                                 const std::string& library = kEngineLibpff, LibpffTrialProcess* trials = nullptr,
                                 std::string* snapshot = nullptr);

}  // namespace tovrin
