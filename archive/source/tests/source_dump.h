// A transcript of everything a source reads from an archive: folders, items
// and their types, every record entry (type, value type, bytes, name),
// typed values, texts, bodies, recipients, attachments with their data and
// attached messages, one line per fact. Two sources read a file alike when
// their transcripts match.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/source/archive_source.h"

namespace sourcetest {

class SourceDumper {
 public:
  // Items (by identifier) whose type the source cannot tell: written as one
  // line. A dump adds those it meets; pass the set of another source's dump
  // to write those items the same way.
  void ShareUnreadable(std::set<uint32_t>* ids) { unreadable_ = ids; }
  // Folder lists (folder id and kind) the source cannot give; another
  // source's list there is not compared.
  std::set<uint64_t>& Unlisted() { return unlisted_; }

  void Dump(tovrin::ArchiveSource& source, std::vector<std::string>& out);
  // One message, with its recipients, attachments and attached messages.
  void DumpMessage(tovrin::SourceItem& message, std::vector<std::string>& out);

 private:
  void Line(const std::string& s) { out_->push_back(indent_ + s); }
  bool Item(tovrin::SourceItem& item);
  void Sets(tovrin::SourceItem& item);
  void Folder(tovrin::SourceItem& folder, int depth);
  void Message(tovrin::SourceItem& message, int depth);

  std::vector<std::string>* out_ = nullptr;
  std::string indent_;
  std::set<uint32_t>* unreadable_ = nullptr;
  std::set<uint64_t> unlisted_;
};

std::string Hash(const void* data, size_t size);

// The first lines where two transcripts part, with context; empty when equal.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b);

// For damaged files: every fact `theirs` reads must be in `ours`, in the same
// order; where `theirs` failed, ours may read more. The first missing fact,
// or empty.
std::string MissingFromOurs(const std::vector<std::string>& ours, const std::vector<std::string>& theirs);

}  // namespace sourcetest
