// For tests that damage an archive our writer built from a small manifest:
// where its folders' messages and associated items are in the node B-tree.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace tovrin::testing {

// The nodes of an archive built from one manifest, by folder: the folder
// whose messages number `count`, its messages in node id order and its
// associated items.
struct BuiltFolder {
  pstformat::Nid folder = 0;
  std::vector<pstformat::Nid> messages;
  std::vector<pstformat::Nid> associated;
};
inline BuiltFolder FolderOfCount(const std::string& path, size_t count) {
  pstformat::NdbReader reader;
  pstformat::OrThrow(reader.Open(path));
  std::map<pstformat::Nid, BuiltFolder> folders;
  for (const pstformat::NbtEntry& n : reader.nodes()) {
    const uint32_t type = pstformat::NidType(n.nid);
    if (type == pstformat::kNidTypeNormalMessage) folders[n.parent].messages.push_back(n.nid);
    if (type == pstformat::kNidTypeAssocMessage) folders[n.parent].associated.push_back(n.nid);
  }
  for (auto& [nid, folder] : folders) {
    folder.folder = nid;
    std::sort(folder.messages.begin(), folder.messages.end());
    if (folder.messages.size() == count) return folder;
  }
  return {};
}

}  // namespace tovrin::testing
