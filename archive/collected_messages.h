// The collected messages of a run, held compactly: a duplicate run keeps one
// record per message of the archive for its whole length, so what a record
// costs decides the run's memory on the largest archives. Each record is a
// small fixed part (hashes, dates) and its texts back to back in a shared
// arena, each text once: the display subject and sender are stored only
// where they differ from the key texts, and the display date only where it
// is not the date's own text. Sender addresses and recipient lists, which
// repeat from message to message, are kept once each and referred to. The
// folder is kept once for each run of records that lie in it, as an index
// into a table of folder paths.
//
// Records read back as CollectedMessage values (made on demand), or as views
// of the stored texts where a caller walks every message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/collected_message.h"

namespace tovrin {

// A record's values without copies: the texts point into the collection and
// stay valid while it lives and is not changed. The folder is not among
// them: finding a record's folder is a search its callers mostly need not
// make (FolderPath(i) makes it).
struct CollectedMessageView {
  int32_t indexInFolder = 0;
  uint64_t bodyHash = 0;
  int64_t date = 0;
  int64_t size = 0;
  std::string_view subject;
  std::string_view senderAddress;
  std::string_view recipientsText;
  std::string_view attachmentNames;
  std::string_view displaySubject;
  std::string_view displaySender;
};

// The view of a record held on its own.
CollectedMessageView ViewOf(const CollectedMessage& m);

class CollectedMessages {
 public:
  // The id of a text kept in its record rather than shared.
  static constexpr uint32_t kNotShared = 0xFFFFFFFFu;

  CollectedMessages() = default;
  // From records held on their own (tests, small callers); runningNumber is
  // the position, as in a collection.
  CollectedMessages(const std::vector<CollectedMessage>& records);
  CollectedMessages(CollectedMessages&&) noexcept = default;
  CollectedMessages& operator=(CollectedMessages&&) noexcept = default;
  CollectedMessages(const CollectedMessages&) = delete;
  CollectedMessages& operator=(const CollectedMessages&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void push_back(const CollectedMessage& m);

  // Record `i` as a value of its own.
  CollectedMessage operator[](size_t i) const;
  CollectedMessageView View(size_t i) const;
  // Record `i`'s display date, made again when it was not stored.
  std::string DisplayDate(size_t i) const;
  const std::wstring& FolderPath(size_t i) const { return folders_[RunAt(i).folder]; }
  int32_t IndexInFolder(size_t i) const { return At(i).indexInFolder; }
  int64_t Date(size_t i) const { return At(i).date; }

  // Building for a collection that learns the folders' paths and order
  // only at its end: each record is appended at once under a key of the
  // caller's for its folder (its folderPath is not used), and Place then
  // puts the records in their final order where they lie, without a second
  // copy of them.
  void AppendUnder(uint32_t key, const CollectedMessage& m);
  // A key whose records are dropped.
  static constexpr uint32_t kLeftOut = 0xFFFFFFFFu;
  // Orders the records by the rank `rankOfKey` gives their key (ranks need
  // not be dense; kLeftOut drops them), each key's records in the order
  // they were appended, and gives each the folder path `pathOfKey` names
  // for its key. Both are indexed by key; a key beyond them is left out.
  void Place(const std::vector<uint32_t>& rankOfKey, const std::vector<const std::wstring*>& pathOfKey);

  // The bytes the records, their texts and the folder table take.
  size_t HeldBytes() const;

  // The node identifier of the folder whose messages have the empty folder
  // path (the mail root the walk picked); 0 when unknown.
  uint32_t MailRootNodeId() const { return mailRootNodeId_; }
  void SetMailRootNodeId(uint32_t nodeId) { mailRootNodeId_ = nodeId; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CollectedMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = CollectedMessage;
    iterator(const CollectedMessages* of, size_t at) : of_(of), at_(at) {}
    CollectedMessage operator*() const { return (*of_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const CollectedMessages* of_;
    size_t at_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  // A record's fixed part; its texts lie in the arena. 32 bytes: what a
  // record costs beyond its texts.
  struct Packed {
    uint64_t bodyHash = 0;
    int64_t date = 0;
    const unsigned char* texts = nullptr;
    uint32_t size = 0;  // the message size property is 32-bit; a wider one lies with the texts
    int32_t indexInFolder = 0;
  };
  // Consecutive records of one folder: the folder is kept once per run,
  // not once per record (a collection's records lie folder by folder).
  struct Run {
    size_t first = 0;     // the run's first record
    uint32_t folder = 0;  // index into folders_, or the caller's key before Place
  };
  // Records in blocks that never move: the collection grows without ever
  // holding its records twice, and wastes at most one block.
  static constexpr size_t kBlockShift = 12;
  static constexpr size_t kBlockRecords = size_t{1} << kBlockShift;

  // A text kept once however many records hold it; its id, or kNotShared
  // for a text too short to be worth it.
  uint32_t Share(std::string_view text);
  void GrowShared();
  struct Texts;
  Texts Read(const unsigned char* at) const;
  std::string_view TakeShared(const unsigned char*& at) const;

  Packed& At(size_t i) { return blocks_[i >> kBlockShift][i & (kBlockRecords - 1)]; }
  const Packed& At(size_t i) const { return blocks_[i >> kBlockShift][i & (kBlockRecords - 1)]; }
  const Run& RunAt(size_t i) const;
  Packed Pack(const CollectedMessage& m);
  void Append(const Packed& p, uint32_t folder);
  uint32_t AddFolder(const std::wstring& path);
  unsigned char* Allocate(size_t bytes);

  std::vector<std::unique_ptr<Packed[]>> blocks_;
  size_t size_ = 0;
  uint32_t mailRootNodeId_ = 0;
  std::vector<Run> runs_;  // by first record, ascending
  std::vector<std::wstring> folders_;
  std::unordered_map<std::wstring, uint32_t> folderIndex_;
  // Texts in chunks that never move, so that records point into them.
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  size_t chunkUsed_ = 0;  // of the last chunk
  size_t chunkSize_ = 0;
  size_t arenaBytes_ = 0;  // every chunk's size
  // The shared texts: each a length and its bytes in the arena, by id, and
  // an open-addressing table of id + 1 (0 empty), with what bits are left
  // of their hash above it, to find them by content.
  std::vector<const unsigned char*> shared_;
  std::vector<uint32_t> sharedSlots_;
};

}  // namespace tovrin
