// A transcript of everything a library reads from a PST: folders, items and
// their types, every record entry (type, value type, bytes, name), bodies,
// recipients, attachments with their data, and attached messages, one line
// per fact. Two libraries read a file alike when their transcripts match.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "archive/reader/tests/pff_api.h"

namespace pfftest {

class Dumper {
 public:
  // `repairAstral`: the library shifts characters beyond U+FFFF by 0x3FF
  // (Debian's libpff); the engine's binding puts them right, so does this.
  Dumper(const PffApi& api, bool repairAstral) : api_(api), repair_(repairAstral) {}

  // Items (by identifier) whose type the library cannot tell: they are
  // written as one line. A dump adds those it meets; pass the set of
  // another library's dump to write those items the same way.
  void ShareUnreadable(std::set<uint32_t>* ids) { unreadable_ = ids; }
  // Folder lists (folder id and kind) the library cannot give; shared the
  // same way. Another library's list there is not compared.
  std::set<uint64_t>& Unlisted() { return unlisted_; }

  // Opens `path` and reads all of it. False when the library does not open
  // it (the transcript then holds the error).
  bool DumpFile(const std::string& path, std::vector<std::string>& out, bool* handedOver = nullptr);

 private:
  void Line(const std::string& s) { out_->push_back(indent_ + s); }
  // False when the item is written as unreadable.
  bool Item(H* item);
  void Sets(H* item);
  void Folder(H* folder, int depth);
  void Message(H* message, int depth);
  std::string Text(int r, std::vector<uint8_t>& buffer);
  void FreeItem(H*& item);

  const PffApi& api_;
  bool repair_;
  std::vector<std::string>* out_ = nullptr;
  std::string indent_;
  std::set<uint32_t>* unreadable_ = nullptr;
  std::set<uint64_t> unlisted_;
};

std::string Hash(const uint8_t* data, size_t size);

}  // namespace pfftest
