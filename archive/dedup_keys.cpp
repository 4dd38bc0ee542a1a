#include "archive/dedup_keys.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "archive/walk/text_hash.h"

namespace tovrin {
namespace {

constexpr char kPartEnd = '\x1F';

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The body hash of a message without any body.
uint64_t EmptyBodyHash() {
  static const uint64_t hash = HashBodyText("", "");
  return hash;
}

}  // namespace

namespace {

std::string_view TrimView(std::string_view text) {
  const char* ws = " \t\r\n";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

// StripReplyPrefix on a view: advances `text` past one prefix.
bool StripReplyPrefixView(std::string_view& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlankOrTab(text[i])) ++i;
  char letters[5] = {};
  size_t count = 0;
  while (i < n && count < 4 && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
    letters[count++] = static_cast<char>(text[i] | 0x20);
    ++i;
  }
  const std::string_view word(letters, count);
  if (word != "re" && word != "fw" && word != "fwd") return false;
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
  text.remove_prefix(i + 1);
  return true;
}

void AppendNormalisedSubject(std::string& out, std::string_view subject, bool stripPrefixes) {
  subject = TrimView(subject);
  if (stripPrefixes) {
    while (StripReplyPrefixView(subject)) {
    }
  }
  AppendNormalisedText(out, subject);
}

// True when at least one enabled criterion has a value for `m`: a group that
// agrees only on empty values is no group of duplicates.
bool HasKeyValue(const CollectedMessageView& m, const DedupOptions& o) {
  return (o.subject && !NormaliseSubject(m.subject, o.stripPrefixes).empty()) || (o.sender && !m.senderAddress.empty()) ||
         (o.body && m.bodyHash != EmptyBodyHash()) || (o.recipients && !m.recipientsText.empty()) ||
         (o.date && m.date != 0) || (o.attachments && !m.attachmentNames.empty());
}

}  // namespace

std::string TrimWhitespace(const std::string& text) { return std::string(TrimView(text)); }

bool StripReplyPrefix(std::string& text) {
  std::string_view view(text);
  if (!StripReplyPrefixView(view)) return false;
  text.erase(0, text.size() - view.size());
  return true;
}

std::string NormaliseSubject(std::string_view subject, bool stripPrefixes) {
  std::string out;
  AppendNormalisedSubject(out, subject, stripPrefixes);
  return out;
}

uint64_t HashDedupKey(const std::string& key) { return Fnv1a64(key); }

namespace {

// BuildDedupKey into `key`, reusing its storage.
void BuildDedupKeyInto(std::string& key, const CollectedMessageView& m, const DedupOptions& o) {
  key.clear();
  char number[32];
  if (o.subject) {
    key += "S=";
    AppendNormalisedSubject(key, m.subject, o.stripPrefixes);
    key += kPartEnd;
  }
  if (o.sender) {
    key += "F=";
    for (const char c : m.senderAddress) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    key += kPartEnd;
  }
  if (o.body) {
    std::snprintf(number, sizeof number, "B=%016" PRIx64 "\x1F", m.bodyHash);
    key += number;
  }
  if (o.recipients) {
    key += "R=";
    key += m.recipientsText;
    key += kPartEnd;
  }
  if (o.date) {
    std::snprintf(number, sizeof number, "D=%" PRId64 "\x1F", m.date);
    key += number;
  }
  if (o.attachments) {
    key += "A=";
    key += m.attachmentNames;
    key += kPartEnd;
  }
}

}  // namespace

std::string BuildDedupKey(const CollectedMessage& m, const DedupOptions& o) {
  std::string key;
  BuildDedupKeyInto(key, ViewOf(m), o);
  return key;
}

namespace {

// The 32 bits of a key's hash a slot keeps: both halves folded.
uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash); }
uint64_t SlotOf(uint32_t tag, int32_t newest) { return (uint64_t{tag} << 32) | (static_cast<uint32_t>(newest) + 1u); }
uint32_t TagOfSlot(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
int32_t NewestOfSlot(uint64_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(slot) - 1u); }

}  // namespace

size_t DedupGroupingTable::SlotIndex(uint32_t tag) const {
  // Mixed, then reduced to the table's size by a multiplication: a table of
  // any size, so that it need not be rounded up to a power of two.
  const uint32_t mixed = tag * 0x9E3779B1u;
  return static_cast<size_t>((uint64_t{mixed} * slots_.size()) >> 32);
}

void DedupGroupingTable::Reserve(size_t messages) {
  links_.reserve(messages);
  // At most two thirds full even when every key differs.
  slots_.assign(std::max<size_t>(16, messages + messages / 2 + 1), 0);
}

void DedupGroupingTable::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
  for (const uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = SlotIndex(TagOfSlot(slot));
    while (slots_[i] != 0) i = i + 1 == slots_.size() ? 0 : i + 1;
    slots_[i] = slot;
  }
}

void DedupGroupingTable::Prefetch(uint64_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[SlotIndex(TagOf(hash))]);
}

void DedupGroupingTable::Add(uint64_t hash, const SameKey& sameKey) {
  const auto position = static_cast<int32_t>(links_.size());
  if ((groups_ + 1) * 3 > slots_.size() * 2) Grow();
  const uint32_t tag = TagOf(hash);
  size_t i = SlotIndex(tag);
  for (; slots_[i] != 0; i = i + 1 == slots_.size() ? 0 : i + 1) {
    if (TagOfSlot(slots_[i]) != tag) continue;
    // Every member shares the key: the newest stands for the group.
    const int32_t newest = NewestOfSlot(slots_[i]);
    if (sameKey(newest)) {
      links_.push_back(newest);
      slots_[i] = SlotOf(tag, position);
      return;
    }
  }
  slots_[i] = SlotOf(tag, position);
  ++groups_;
  links_.push_back(-1);
}

void DedupGroupingTable::Finish() {
  // A group's first position is the one with none before it: found in
  // ascending order, so the groups need no sorting.
  firsts_.reserve(groups_);
  for (size_t p = 0; p < links_.size(); ++p) {
    if (links_[p] < 0) firsts_.push_back(static_cast<int32_t>(p));
  }
  // Each group's list turned around, from its first position up.
  for (const uint64_t slot : slots_) {
    if (slot == 0) continue;
    int32_t p = NewestOfSlot(slot);
    int32_t after = -1;
    while (p >= 0) {
      const int32_t before = links_[static_cast<size_t>(p)];
      links_[static_cast<size_t>(p)] = after;
      after = p;
      p = before;
    }
  }
  std::vector<uint64_t>().swap(slots_);
}

int32_t DedupGroupingTable::Count(size_t group, int32_t atMost) const {
  int32_t count = 0;
  for (int32_t p = firsts_[group]; p >= 0 && count < atMost; p = links_[static_cast<size_t>(p)]) ++count;
  return count;
}

std::vector<int32_t> DedupGroupingTable::Positions(size_t group) const {
  std::vector<int32_t> out;
  for (int32_t p = firsts_[group]; p >= 0; p = links_[static_cast<size_t>(p)]) out.push_back(p);
  return out;
}

DedupGroupingTable GroupByDedupKey(const CollectedMessages& messages, const DedupOptions& options) {
  DedupGroupingTable table;
  // Keys are built and hashed a batch at a time and their slots fetched
  // ahead, so that large archives do not wait for memory once per message.
  constexpr size_t kBatch = 16;
  std::string keys[kBatch];
  uint64_t hashes[kBatch];
  table.Reserve(messages.size());
  // Only a key whose hash matches a group's is built again, from the
  // group's newest record: a duplicate, or (rarely) another key of the same
  // hash, which stays a group of its own.
  const std::string* adding = nullptr;
  std::string earlier;
  const DedupGroupingTable::SameKey sameKey = [&](int32_t position) {
    BuildDedupKeyInto(earlier, messages.View(static_cast<size_t>(position)), options);
    return earlier == *adding;
  };
  for (size_t start = 0; start < messages.size(); start += kBatch) {
    const size_t count = std::min(kBatch, messages.size() - start);
    for (size_t k = 0; k < count; ++k) {
      BuildDedupKeyInto(keys[k], messages.View(start + k), options);
      hashes[k] = HashDedupKey(keys[k]);
      table.Prefetch(hashes[k]);
    }
    for (size_t k = 0; k < count; ++k) {
      adding = &keys[k];
      table.Add(hashes[k], sameKey);
    }
  }
  table.Finish();
  return table;
}

DedupResult BuildDuplicateGroups(const CollectedMessages& messages, const DedupGroupingTable& table,
                                 const DedupOptions& options) {
  DedupResult r;
  r.actions.assign(messages.size(), kDedupUnique);
  r.groupHashes.assign(messages.size(), 0);
  r.messageCount = static_cast<int32_t>(messages.size());
  std::string key;
  for (size_t g = 0; g < table.GroupCount(); ++g) {
    if (table.Count(g, 2) < 2) continue;
    const std::vector<int32_t> positions = table.Positions(g);
    const CollectedMessageView first = messages.View(static_cast<size_t>(positions.front()));
    if (!HasKeyValue(first, options)) continue;
    int32_t choice = positions.front();
    for (const int32_t p : positions) {
      const int64_t date = messages.Date(static_cast<size_t>(p));
      const int64_t chosen = messages.Date(static_cast<size_t>(choice));
      if ((options.keepRule == 1 && date < chosen) || (options.keepRule == 2 && date > chosen)) choice = p;
    }
    ++r.groupCount;
    // The table keeps no hash of its own: the label is made again for the
    // groups that count.
    BuildDedupKeyInto(key, first, options);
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

DedupResult FindDuplicateGroups(const CollectedMessages& messages, const DedupOptions& options) {
  return BuildDuplicateGroups(messages, GroupByDedupKey(messages, options), options);
}

}  // namespace tovrin
