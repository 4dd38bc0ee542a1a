#include "archive/pstwrite/chunk_placement.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "pstformat/manifest_names.h"

namespace tovrin {

void ChunkPlacement::BeginFolder(const std::string& member, const std::wstring& path) {
  // Every chunk writes the whole folder tree again; most folders of a
  // chunk hold none of its items and are never recorded.
  pendingMember_ = member;
  pendingPath_ = path;
  pending_ = true;
}

void ChunkPlacement::Add(int32_t indexInFolder) {
  if (pending_) {
    folders_.push_back(Folder{std::move(pendingMember_), std::move(pendingPath_), {}});
    pending_ = false;
  }
  if (!folders_.empty()) folders_.back().indices.push_back(indexInFolder);
}

bool MessageElementOf(const std::string& writerLine, std::string& folderMember, size_t& element) {
  static const std::string kOpen = "member '";
  const size_t open = writerLine.find(kOpen);
  if (open == std::string::npos) return false;
  const size_t begin = open + kOpen.size();
  const size_t close = writerLine.find('\'', begin);
  if (close == std::string::npos) return false;
  const std::string member = writerLine.substr(begin, close - begin);
  // Folder members are made of "root", "outside[n]" and ".folders[n]"
  // alone, and an attached message is a "message" member, not an array:
  // the first "messages" array is the folder's own.
  const std::string array = std::string(".") + manifest::kMessages + "[";
  const size_t at = member.find(array);
  if (at == std::string::npos) return false;
  size_t digit = at + array.size();
  size_t value = 0;
  bool any = false;
  for (; digit < member.size() && member[digit] >= '0' && member[digit] <= '9'; ++digit) {
    value = value * 10 + static_cast<size_t>(member[digit] - '0');
    any = true;
  }
  if (!any || digit >= member.size() || member[digit] != ']') return false;
  folderMember = member.substr(0, at);
  element = value;
  return true;
}

void ChunkPlacement::CommitTo(WrittenMessages& written, const std::vector<std::string>& writerLeftOut) const {
  // What the writer left out, by folder member and element: rare (a damaged
  // value the engine handed on), so looked up only when there is some.
  std::map<std::string, std::set<size_t>> leftOut;
  for (const std::string& line : writerLeftOut) {
    std::string member;
    size_t element = 0;
    if (MessageElementOf(line, member, element)) leftOut[member].insert(element);
  }
  for (const Folder& folder : folders_) {
    const auto dropped = leftOut.find(folder.member);
    for (size_t e = 0; e < folder.indices.size(); ++e) {
      if (dropped != leftOut.end() && dropped->second.count(e) > 0) continue;
      written.Add(folder.path, folder.indices[e]);
    }
  }
}

void WrittenMessages::Add(const std::wstring& folderPath, int32_t indexInFolder) {
  std::vector<int32_t>& indices = byFolder_[folderPath];
  if (indices.empty() || indices.back() < indexInFolder) {
    indices.push_back(indexInFolder);
  } else {
    const auto at = std::lower_bound(indices.begin(), indices.end(), indexInFolder);
    if (at != indices.end() && *at == indexInFolder) return;
    indices.insert(at, indexInFolder);
  }
  ++size_;
}

bool WrittenMessages::Contains(const std::wstring& folderPath, int32_t indexInFolder) const {
  const auto folder = byFolder_.find(folderPath);
  return folder != byFolder_.end() &&
         std::binary_search(folder->second.begin(), folder->second.end(), indexInFolder);
}

void WrittenMessages::Clear() {
  byFolder_.clear();
  size_ = 0;
}

}  // namespace tovrin
