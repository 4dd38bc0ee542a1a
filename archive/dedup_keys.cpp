#include "archive/dedup_keys.h"

#include <cinttypes>
#include <cstdio>

#include "archive/text_hash.h"

namespace tovrin {
namespace {

constexpr char kPartEnd = '\x1F';

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string LowerAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The body hash of a message without any body.
uint64_t EmptyBodyHash() {
  static const uint64_t hash = HashBodyText("", "");
  return hash;
}

// True when at least one enabled criterion has a value for `m`: a group that
// agrees only on empty values is no group of duplicates.
bool HasKeyValue(const CollectedMessage& m, const DedupOptions& o) {
  return (o.subject && !NormaliseSubject(m.subject, o.stripPrefixes).empty()) ||
         (o.sender && !m.senderAddress.empty()) || (o.body && m.bodyHash != EmptyBodyHash()) ||
         (o.recipients && !m.recipientsText.empty()) || (o.date && m.date != 0) ||
         (o.attachments && !m.attachmentNames.empty());
}

}  // namespace

std::string TrimWhitespace(const std::string& text) {
  const char* ws = " \t\r\n";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

bool StripReplyPrefix(std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlankOrTab(text[i])) ++i;
  std::string letters;
  while (i < n && letters.size() < 4 && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
    letters += static_cast<char>(text[i] | 0x20);
    ++i;
  }
  if (letters != "re" && letters != "fw" && letters != "fwd") return false;
  if (i < n && text[i] == '[') {
    const size_t bracket = i++;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < n && text[i] == ']') {
      ++i;
    } else {
      i = bracket;
    }
  }
  while (i < n && IsBlankOrTab(text[i])) ++i;
  if (i >= n || text[i] != ':') return false;
  text.erase(0, i + 1);
  return true;
}

std::string NormaliseSubject(const std::string& subject, bool stripPrefixes) {
  std::string s = TrimWhitespace(subject);
  if (stripPrefixes) {
    while (StripReplyPrefix(s)) {
    }
  }
  return NormaliseText(s);
}

uint64_t HashDedupKey(const std::string& key) { return Fnv1a64(key); }

std::string BuildDedupKey(const CollectedMessage& m, const DedupOptions& o) {
  std::string key;
  char number[32];
  if (o.subject) key += "S=" + NormaliseSubject(m.subject, o.stripPrefixes) + kPartEnd;
  if (o.sender) key += "F=" + LowerAscii(m.senderAddress) + kPartEnd;
  if (o.body) {
    std::snprintf(number, sizeof number, "%016" PRIx64, m.bodyHash);
    key += std::string("B=") + number + kPartEnd;
  }
  if (o.recipients) key += "R=" + m.recipientsText + kPartEnd;
  if (o.date) {
    std::snprintf(number, sizeof number, "%" PRId64, m.date);
    key += std::string("D=") + number + kPartEnd;
  }
  if (o.attachments) key += "A=" + m.attachmentNames + kPartEnd;
  return key;
}

DedupGroupingTable GroupByDedupKey(const std::vector<CollectedMessage>& messages, const DedupOptions& options) {
  DedupGroupingTable table;
  table.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    table[BuildDedupKey(messages[i], options)].push_back(static_cast<int32_t>(i));
  }
  return table;
}

DedupResult BuildDuplicateGroups(const std::vector<CollectedMessage>& messages, const DedupGroupingTable& table,
                                 const DedupOptions& options) {
  DedupResult r;
  r.actions.assign(messages.size(), kDedupUnique);
  r.groupHashes.assign(messages.size(), 0);
  r.messageCount = static_cast<int32_t>(messages.size());
  for (const auto& [key, positions] : table) {
    if (positions.size() < 2 || !HasKeyValue(messages[static_cast<size_t>(positions.front())], options)) continue;
    int32_t choice = positions.front();
    for (const int32_t p : positions) {
      const int64_t date = messages[static_cast<size_t>(p)].date;
      const int64_t chosen = messages[static_cast<size_t>(choice)].date;
      if ((options.keepRule == 1 && date < chosen) || (options.keepRule == 2 && date > chosen)) choice = p;
    }
    ++r.groupCount;
    const uint64_t hash = HashDedupKey(key);
    for (const int32_t p : positions) {
      r.groupHashes[static_cast<size_t>(p)] = hash;
      if (p == choice) {
        r.actions[static_cast<size_t>(p)] = kDedupKept;
        ++r.keptCount;
      } else {
        r.actions[static_cast<size_t>(p)] = kDedupRemoved;
        ++r.removedCount;
      }
    }
  }
  return r;
}

DedupResult FindDuplicateGroups(const std::vector<CollectedMessage>& messages, const DedupOptions& options) {
  return BuildDuplicateGroups(messages, GroupByDedupKey(messages, options), options);
}

}  // namespace tovrin
