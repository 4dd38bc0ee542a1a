// Duplicate keys and grouping: which collected messages are duplicates of one
// another, and which copy of each group stays.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/collected_message.h"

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

// Key text to the ascending input positions that share it.
using DedupGroupingTable = std::unordered_map<std::string, std::vector<int32_t>>;

// The grouping of `messages` under `options`. Never fails; an empty input gives
// empty vectors and zero counts.
DedupResult FindDuplicateGroups(const std::vector<CollectedMessage>& messages, const DedupOptions& options);

// One part per enabled criterion ("S=", "F=", "B=", "R=", "D=", "A="), each
// ended by the unit separator 0x1F; empty when no criterion is enabled.
std::string BuildDedupKey(const CollectedMessage& message, const DedupOptions& options);

DedupGroupingTable GroupByDedupKey(const std::vector<CollectedMessage>& messages, const DedupOptions& options);

DedupResult BuildDuplicateGroups(const std::vector<CollectedMessage>& messages, const DedupGroupingTable& table,
                                 const DedupOptions& options);

// The 64-bit label of a group: the FNV-1a hash of its key text.
uint64_t HashDedupKey(const std::string& key);

// Trimmed, prefixes stripped when `stripPrefixes`, then normalised.
std::string NormaliseSubject(const std::string& subject, bool stripPrefixes);

// Removes one "re:", "fw:" or "fwd:" prefix (letters in any case, an optional
// "[digits]" right after them, blanks before the colon) from the start of
// `text`. True when a prefix was removed.
bool StripReplyPrefix(std::string& text);

// Removes blanks, tabs, carriage returns and line feeds at both ends.
std::string TrimWhitespace(const std::string& text);

}  // namespace tovrin
