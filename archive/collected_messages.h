// The collected messages of a run, held compactly: a duplicate run keeps one
// record per message of the archive for its whole length, so what a record
// costs decides the run's memory on the largest archives. Each record is a
// small fixed part (folder as an index into a table of folder paths, hashes,
// dates) and its texts back to back in a shared arena, each text once: the
// display subject and sender are stored only where they differ from the key
// texts, and the display date only where it is not the date's own text.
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
// stay valid while it lives and is not changed.
struct CollectedMessageView {
  const std::wstring* folderPath = nullptr;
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
  // A record's fixed part, its texts already in the arena. The folder is an
  // index into the folder table.
  struct Packed {
    uint64_t bodyHash = 0;
    int64_t date = 0;
    int64_t size = 0;
    const unsigned char* texts = nullptr;
    uint32_t folder = 0;
    int32_t indexInFolder = 0;
  };

  CollectedMessages() = default;
  // From records held on their own (tests, small callers); runningNumber is
  // the position, as in a collection.
  CollectedMessages(const std::vector<CollectedMessage>& records);
  CollectedMessages(CollectedMessages&&) noexcept = default;
  CollectedMessages& operator=(CollectedMessages&&) noexcept = default;
  CollectedMessages(const CollectedMessages&) = delete;
  CollectedMessages& operator=(const CollectedMessages&) = delete;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void clear();
  void reserve(size_t count) { records_.reserve(count); }
  void push_back(const CollectedMessage& m);

  // Record `i` as a value of its own.
  CollectedMessage operator[](size_t i) const;
  CollectedMessageView View(size_t i) const;
  // Record `i`'s display date, made again when it was not stored.
  std::string DisplayDate(size_t i) const;
  const std::wstring& FolderPath(size_t i) const { return folders_[records_[i].folder]; }
  int32_t IndexInFolder(size_t i) const { return records_[i].indexInFolder; }
  int64_t Date(size_t i) const { return records_[i].date; }

  // Building in two steps, for a collection that learns each record's
  // folder path after its texts: the texts go into the arena now, the
  // record is appended later under its folder's index.
  Packed Pack(const CollectedMessage& m);
  uint32_t AddFolder(const std::wstring& path);
  void Append(Packed packed, uint32_t folder);

  // The bytes the records, their texts and the folder table take.
  size_t HeldBytes() const;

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
  iterator end() const { return {this, records_.size()}; }

 private:
  unsigned char* Allocate(size_t bytes);

  std::vector<Packed> records_;
  std::vector<std::wstring> folders_;
  std::unordered_map<std::wstring, uint32_t> folderIndex_;
  // Texts in chunks that never move, so that records point into them.
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  size_t chunkUsed_ = 0;  // of the last chunk
  size_t chunkSize_ = 0;
  size_t arenaBytes_ = 0;  // every chunk's size
};

}  // namespace tovrin
