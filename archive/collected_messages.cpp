#include "archive/collected_messages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "archive/walk/property_readers.h"
#include "archive/walk/text_hash.h"

namespace tovrin {
namespace {

// Most records' texts together take a few hundred bytes: a chunk holds
// thousands, and a record larger than a chunk gets one of its own.
constexpr size_t kChunkBytes = size_t{1} << 20;

// Which display texts are not stored because they equal what they are made
// from.
constexpr unsigned char kSubjectShown = 1;  // display subject == subject
constexpr unsigned char kSenderShown = 2;   // display sender == sender address
constexpr unsigned char kDateShown = 4;     // display date == FormatIsoDate(date)
// The size does not fit the record's 32 bits (never from an archive, whose
// size property is 32-bit): its 8 bytes follow the texts.
constexpr unsigned char kWideSize = 8;

size_t VarintSize(size_t n) {
  size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Shorter texts are kept in their record: a reference would save little.
constexpr size_t kSharedFrom = 8;

size_t TakeVarint(const unsigned char*& at) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *at++;
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  return n;
}

unsigned char* PutVarint(unsigned char* at, size_t n) {
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<unsigned char>(n | 0x80);
  *at++ = static_cast<unsigned char>(n);
  return at;
}

unsigned char* PutText(unsigned char* at, std::string_view text) {
  at = PutVarint(at, text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

std::string_view TakeText(const unsigned char*& at) {
  const size_t n = TakeVarint(at);
  const std::string_view text(reinterpret_cast<const char*>(at), n);
  at += n;
  return text;
}

// A text that may be shared: its id times two plus one, or its length
// times two and its bytes.
size_t SharedFieldSize(std::string_view text, uint32_t id) {
  return id != CollectedMessages::kNotShared ? VarintSize(size_t{id} * 2 + 1) : VarintSize(text.size() * 2) + text.size();
}

unsigned char* PutSharedField(unsigned char* at, std::string_view text, uint32_t id) {
  if (id != CollectedMessages::kNotShared) return PutVarint(at, size_t{id} * 2 + 1);
  at = PutVarint(at, text.size() * 2);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace

// The stored texts of a record, in their order, and what the flags leave out.
struct CollectedMessages::Texts {
  unsigned char flags = 0;
  std::string_view subject, senderAddress, recipientsText, attachmentNames, displaySubject, displaySender,
      displayDate;
  int64_t wideSize = 0;
};

std::string_view CollectedMessages::TakeShared(const unsigned char*& at) const {
  const size_t v = TakeVarint(at);
  if (v & 1) {
    const unsigned char* text = shared_[v >> 1];
    return TakeText(text);
  }
  const std::string_view text(reinterpret_cast<const char*>(at), v >> 1);
  at += v >> 1;
  return text;
}

CollectedMessages::Texts CollectedMessages::Read(const unsigned char* at) const {
  Texts t;
  t.flags = *at++;
  t.subject = TakeText(at);
  t.senderAddress = TakeShared(at);
  t.recipientsText = TakeShared(at);
  t.attachmentNames = TakeText(at);
  t.displaySubject = (t.flags & kSubjectShown) ? t.subject : TakeText(at);
  t.displaySender = (t.flags & kSenderShown) ? t.senderAddress : TakeText(at);
  if (!(t.flags & kDateShown)) t.displayDate = TakeText(at);
  if (t.flags & kWideSize) std::memcpy(&t.wideSize, at, sizeof t.wideSize);
  return t;
}

namespace {

std::string DisplayDateOf(int64_t date, unsigned char flags, std::string_view displayDate) {
  return (flags & kDateShown) ? FormatIsoDate(static_cast<uint64_t>(date)) : std::string(displayDate);
}

}  // namespace

CollectedMessageView ViewOf(const CollectedMessage& m) {
  return {m.indexInFolder,   m.bodyHash,       m.date,           m.size,          m.subject,
          m.senderAddress,   m.recipientsText, m.attachmentNames, m.displaySubject, m.displaySender};
}

CollectedMessages::CollectedMessages(const std::vector<CollectedMessage>& records) {
  for (const CollectedMessage& m : records) push_back(m);
}

void CollectedMessages::clear() { *this = CollectedMessages(); }

void CollectedMessages::push_back(const CollectedMessage& m) { Append(Pack(m), AddFolder(m.folderPath)); }

void CollectedMessages::AppendUnder(uint32_t key, const CollectedMessage& m) { Append(Pack(m), key); }

void CollectedMessages::Append(const Packed& p, uint32_t folder) {
  if ((size_ >> kBlockShift) == blocks_.size()) blocks_.push_back(std::make_unique<Packed[]>(kBlockRecords));
  At(size_) = p;
  if (runs_.empty() || runs_.back().folder != folder) runs_.push_back({size_, folder});
  ++size_;
}

const CollectedMessages::Run& CollectedMessages::RunAt(size_t i) const {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                      [](size_t record, const Run& run) { return record < run.first; });
  return *(after - 1);
}

void CollectedMessages::Place(const std::vector<uint32_t>& rankOfKey, const std::vector<const std::wstring*>& pathOfKey) {
  auto rankOf = [&](const Run& run) {
    return run.folder < rankOfKey.size() && run.folder < pathOfKey.size() && pathOfKey[run.folder] != nullptr
               ? rankOfKey[run.folder]
               : kLeftOut;
  };
  auto endOf = [this](size_t r) { return r + 1 < runs_.size() ? runs_[r + 1].first : size_; };
  // The runs in their final order; the left out last.
  std::vector<size_t> order(runs_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rankOf(runs_[a]) < rankOf(runs_[b]); });

  // A walk met the folders in the order it delivers them, so the records
  // mostly lie in place already; otherwise they move along the cycles of
  // their permutation, each once, with one record aside.
  bool inPlace = true;
  for (size_t k = 0; k < order.size(); ++k) inPlace = inPlace && order[k] == k;
  if (!inPlace) {
    // from[j]: where the record that goes to position j lies now. A run of
    // positions 32 bits wide: a collection's counts are 32-bit throughout.
    std::vector<uint32_t> from;
    from.reserve(size_);
    for (const size_t r : order) {
      for (size_t i = runs_[r].first; i < endOf(r); ++i) from.push_back(static_cast<uint32_t>(i));
    }
    for (size_t start = 0; start < size_; ++start) {
      if (from[start] == start) continue;
      const Packed aside = At(start);
      size_t j = start;
      while (from[j] != start) {
        const size_t next = from[j];
        At(j) = At(next);
        from[j] = static_cast<uint32_t>(j);
        j = next;
      }
      At(j) = aside;
      from[j] = static_cast<uint32_t>(j);
    }
  }

  std::vector<Run> placed;
  size_t kept = 0;
  for (const size_t r : order) {
    if (rankOf(runs_[r]) == kLeftOut) break;
    const uint32_t folder = AddFolder(*pathOfKey[runs_[r].folder]);
    if (placed.empty() || placed.back().folder != folder) placed.push_back({kept, folder});
    kept += endOf(r) - runs_[r].first;
  }
  runs_ = std::move(placed);
  size_ = kept;
  blocks_.resize((size_ + kBlockRecords - 1) >> kBlockShift);
}

unsigned char* CollectedMessages::Allocate(size_t bytes) {
  if (bytes > kChunkBytes / 4) {
    // A chunk of its own, put first: the last chunk stays the one filled.
    chunks_.insert(chunks_.begin(), std::make_unique<unsigned char[]>(bytes));
    arenaBytes_ += bytes;
    return chunks_.front().get();
  }
  if (chunks_.empty() || chunkUsed_ + bytes > chunkSize_) {
    chunks_.push_back(std::make_unique<unsigned char[]>(kChunkBytes));
    arenaBytes_ += kChunkBytes;
    chunkSize_ = kChunkBytes;
    chunkUsed_ = 0;
  }
  unsigned char* at = chunks_.back().get() + chunkUsed_;
  chunkUsed_ += bytes;
  return at;
}

CollectedMessages::Packed CollectedMessages::Pack(const CollectedMessage& m) {
  unsigned char flags = 0;
  if (m.displaySubject == m.subject) flags |= kSubjectShown;
  if (m.displaySender == m.senderAddress) flags |= kSenderShown;
  if (m.displayDate == FormatIsoDate(static_cast<uint64_t>(m.date))) flags |= kDateShown;
  if (m.size < 0 || m.size > std::numeric_limits<uint32_t>::max()) flags |= kWideSize;
  size_t bytes = 1;
  auto count = [&bytes](std::string_view text) { bytes += VarintSize(text.size()) + text.size(); };
  const uint32_t sender = Share(m.senderAddress);
  const uint32_t recipients = Share(m.recipientsText);
  count(m.subject);
  bytes += SharedFieldSize(m.senderAddress, sender) + SharedFieldSize(m.recipientsText, recipients);
  count(m.attachmentNames);
  if (!(flags & kSubjectShown)) count(m.displaySubject);
  if (!(flags & kSenderShown)) count(m.displaySender);
  if (!(flags & kDateShown)) count(m.displayDate);
  if (flags & kWideSize) bytes += sizeof m.size;
  unsigned char* const start = Allocate(bytes);
  unsigned char* at = start;
  *at++ = flags;
  at = PutText(at, m.subject);
  at = PutSharedField(at, m.senderAddress, sender);
  at = PutSharedField(at, m.recipientsText, recipients);
  at = PutText(at, m.attachmentNames);
  if (!(flags & kSubjectShown)) at = PutText(at, m.displaySubject);
  if (!(flags & kSenderShown)) at = PutText(at, m.displaySender);
  if (!(flags & kDateShown)) at = PutText(at, m.displayDate);
  if (flags & kWideSize) std::memcpy(at, &m.size, sizeof m.size);
  Packed p;
  p.bodyHash = m.bodyHash;
  p.date = m.date;
  p.texts = start;
  p.size = (flags & kWideSize) ? 0 : static_cast<uint32_t>(m.size);
  p.indexInFolder = m.indexInFolder;
  return p;
}

namespace {

// A slot of the shared texts' table of `slots` slots (a power of two) holds
// the text's id + 1 in the low bits that a table of its size needs (ids
// stay below its size), and the high half of the text's hash in the bits
// left above them: a probe reads a stored text from the arena only when
// those agree, nearly always a match. 0 is an empty slot.
uint32_t SlotTag(uint64_t hash, size_t slots) {
  return static_cast<uint32_t>((hash >> 32) * slots);
}

}  // namespace

uint32_t CollectedMessages::Share(std::string_view text) {
  if (text.size() < kSharedFrom || shared_.size() >= kNotShared / 2 - 1) return kNotShared;
  if ((shared_.size() + 1) * 3 > sharedSlots_.size() * 2) GrowShared();
  const uint64_t hash = Fnv1a64(text);
  const size_t mask = sharedSlots_.size() - 1;
  const uint32_t tag = SlotTag(hash, sharedSlots_.size());
  size_t i = static_cast<size_t>(hash & mask);
  for (; sharedSlots_[i] != 0; i = (i + 1) & mask) {
    if ((sharedSlots_[i] & ~static_cast<uint32_t>(mask)) != tag) continue;
    const uint32_t id = (sharedSlots_[i] & static_cast<uint32_t>(mask)) - 1;
    const unsigned char* stored = shared_[id];
    if (TakeText(stored) == text) return id;
  }
  unsigned char* const at = Allocate(VarintSize(text.size()) + text.size());
  PutText(at, text);
  shared_.push_back(at);
  sharedSlots_[i] = tag | static_cast<uint32_t>(shared_.size());
  return static_cast<uint32_t>(shared_.size() - 1);
}

void CollectedMessages::GrowShared() {
  std::vector<uint32_t> bigger(sharedSlots_.empty() ? 1024 : sharedSlots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (size_t id = 0; id < shared_.size(); ++id) {
    const unsigned char* stored = shared_[id];
    const uint64_t hash = Fnv1a64(TakeText(stored));
    size_t i = static_cast<size_t>(hash & mask);
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = SlotTag(hash, bigger.size()) | static_cast<uint32_t>(id + 1);
  }
  sharedSlots_.swap(bigger);
}

uint32_t CollectedMessages::AddFolder(const std::wstring& path) {
  const auto [found, added] = folderIndex_.emplace(path, static_cast<uint32_t>(folders_.size()));
  if (added) folders_.push_back(path);
  return found->second;
}

namespace {

int64_t SizeOf(uint32_t size, unsigned char flags, int64_t wideSize) { return (flags & kWideSize) ? wideSize : size; }

}  // namespace

CollectedMessageView CollectedMessages::View(size_t i) const {
  const Packed& p = At(i);
  const Texts t = Read(p.texts);
  return {p.indexInFolder,   p.bodyHash,       p.date,            SizeOf(p.size, t.flags, t.wideSize),
          t.subject,         t.senderAddress,  t.recipientsText,  t.attachmentNames,
          t.displaySubject,  t.displaySender};
}

std::string CollectedMessages::DisplayDate(size_t i) const {
  const Packed& p = At(i);
  const Texts t = Read(p.texts);
  return DisplayDateOf(p.date, t.flags, t.displayDate);
}

CollectedMessage CollectedMessages::operator[](size_t i) const {
  const Packed& p = At(i);
  const Texts t = Read(p.texts);
  CollectedMessage m;
  m.folderPath = FolderPath(i);
  m.indexInFolder = p.indexInFolder;
  m.runningNumber = static_cast<int32_t>(i);
  m.subject = t.subject;
  m.senderAddress = t.senderAddress;
  m.recipientsText = t.recipientsText;
  m.attachmentNames = t.attachmentNames;
  m.bodyHash = p.bodyHash;
  m.date = p.date;
  m.size = SizeOf(p.size, t.flags, t.wideSize);
  m.displaySubject = t.displaySubject;
  m.displaySender = t.displaySender;
  m.displayDate = DisplayDateOf(p.date, t.flags, t.displayDate);
  return m;
}

size_t CollectedMessages::HeldBytes() const {
  size_t bytes = blocks_.size() * kBlockRecords * sizeof(Packed) + blocks_.capacity() * sizeof(blocks_[0]) +
                 runs_.capacity() * sizeof(Run) + chunks_.capacity() * sizeof(chunks_[0]) + arenaBytes_ +
                 shared_.capacity() * sizeof(shared_[0]) + sharedSlots_.capacity() * sizeof(sharedSlots_[0]);
  // Each folder path twice (the table and its index), with a hash node.
  for (const std::wstring& f : folders_) bytes += 2 * (sizeof(f) + (f.capacity() + 1) * sizeof(wchar_t)) + 32;
  return bytes;
}

}  // namespace tovrin
