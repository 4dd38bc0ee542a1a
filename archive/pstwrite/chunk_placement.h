// Which items one chunk's manifest holds, folder object by folder object,
// so that once the writer has committed the chunk they can be counted as
// written (GetLastWritten), and not before: the filter's answers alone say
// what was meant for the output, not what reached it. The writer names a
// message it leaves out by its manifest member ("root.folders[2].messages[5]
// ..."), so each folder object keeps its member name too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

class ChunkPlacement {
 public:
  // The folder object whose "messages" array the next Add calls fill; its
  // member name as the writer spells it ("root", "root.folders[0]",
  // "outside[1].folders[3]").
  void BeginFolder(const std::string& member, const std::wstring& path);
  // The next element of the current folder's "messages" array is the item
  // `indexInFolder` of its folder.
  void Add(int32_t indexInFolder);
  void Clear() {
    folders_.clear();
    pending_ = false;
  }
  bool Empty() const { return folders_.empty(); }

  // Adds every item to `written` but those the writer named in
  // `writerLeftOut` (its lines, without their prefix).
  void CommitTo(WrittenMessages& written, const std::vector<std::string>& writerLeftOut) const;

 private:
  struct Folder {
    std::string member;
    std::wstring path;
    std::vector<int32_t> indices;  // by element
  };
  std::vector<Folder> folders_;
  // A folder begun but holding no element yet: recorded with its first.
  std::string pendingMember_;
  std::wstring pendingPath_;
  bool pending_ = false;
};

// The "messages" element a writer's left-out line names: the member of its
// folder object and the element's position; false when the line names none
// (an associated item, or a text of another form).
bool MessageElementOf(const std::string& writerLine, std::string& folderMember, size_t& element);

}  // namespace tovrin
