// Duplicate keys and grouping: which collected messages are duplicates of one
// another, and which copy of each group stays.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/collected_messages.h"

namespace tovrin {

struct DedupOptions {
  bool subject = false;
  bool sender = false;
  bool body = false;
  bool recipients = false;
  bool date = false;
  bool attachments = false;
  bool stripPrefixes = false;  // drop reply and forward prefixes from subjects
  int32_t keepRule = 0;        // 0 first found, 1 oldest, 2 newest; anything else acts as 0
};

enum DedupAction : int32_t {
  kDedupUnique = 0,   // in no counted group
  kDedupKept = 1,
  kDedupRemoved = 2,
};

struct DedupResult {
  std::vector<DedupAction> actions;  // one per input message, in input order
  std::vector<uint64_t> groupHashes; // hash of the group's key text; 0 outside counted groups
  int32_t messageCount = 0;
  int32_t groupCount = 0;
  int32_t keptCount = 0;
  int32_t removedCount = 0;
};

// Key text to the ascending input positions that share it: a flat hash map
// built for archives of millions of messages. The table keeps no key text
// and no hash per group: a key is told apart by 32 bits of its hash, and
// where those agree the caller compares the texts, rebuilt from the records
// (`sameKey`). So grouping costs one probe per message, no allocation per
// key, and about 16 bytes a message while adding (8 once finished), however
// long the keys are.
class DedupGroupingTable {
 public:
  // Tells whether the key of an earlier position equals the one being added.
  using SameKey = std::function<bool(int32_t position)>;
  // Adds the next input position (0, 1, 2, ... in call order) to the group
  // of the key whose HashDedupKey is `hash`.
  void Add(uint64_t hash, const SameKey& sameKey);
  // Asks the processor to fetch the slot `hash` probes first, so that a batch
  // of probes waits for memory once rather than once each.
  void Prefetch(uint64_t hash) const;
  // Ends the adding; frees what only adding needs. The groups are read
  // once it has run.
  void Finish();

  // The groups in the order their keys first came.
  size_t GroupCount() const { return firsts_.size(); }
  // How many positions share the group's key, counted up to `atMost`.
  int32_t Count(size_t group, int32_t atMost = INT32_MAX) const;
  // The group's positions, ascending.
  std::vector<int32_t> Positions(size_t group) const;

  void Reserve(size_t messages);

 private:
  size_t SlotIndex(uint32_t tag) const;
  void Grow();

  // Open addressing, a slot per group: 32 bits of the key's hash above the
  // group's newest position + 1; 0 is empty. Most probes are settled by the
  // hash bits without touching the records.
  std::vector<uint64_t> slots_;
  size_t groups_ = 0;
  // Per position: while adding, the group's position before it; once
  // finished, the one after it. -1 ends a group's list.
  std::vector<int32_t> links_;
  std::vector<int32_t> firsts_;  // per group, once finished
};

// The grouping of `messages` under `options`. Never fails; an empty input gives
// empty vectors and zero counts.
DedupResult FindDuplicateGroups(const CollectedMessages& messages, const DedupOptions& options);

// One part per enabled criterion ("S=", "F=", "B=", "R=", "D=", "A="), each
// ended by the unit separator 0x1F; empty when no criterion is enabled.
std::string BuildDedupKey(const CollectedMessage& message, const DedupOptions& options);

DedupGroupingTable GroupByDedupKey(const CollectedMessages& messages, const DedupOptions& options);

DedupResult BuildDuplicateGroups(const CollectedMessages& messages, const DedupGroupingTable& table,
                                 const DedupOptions& options);

// The 64-bit label of a group: the FNV-1a hash of its key text.
uint64_t HashDedupKey(const std::string& key);

// Trimmed, prefixes stripped when `stripPrefixes`, then normalised.
std::string NormaliseSubject(std::string_view subject, bool stripPrefixes);

// Removes one "re:", "fw:" or "fwd:" prefix (letters in any case, an optional
// "[digits]" right after them, blanks before the colon) from the start of
// `text`. True when a prefix was removed.
bool StripReplyPrefix(std::string& text);

// Removes blanks, tabs, carriage returns and line feeds at both ends.
std::string TrimWhitespace(const std::string& text);

}  // namespace tovrin
