#include "archive/collected_messages.h"

#include <algorithm>
#include <cstring>

#include "archive/internal/property_readers.h"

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

size_t VarintSize(size_t n) {
  size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

unsigned char* PutText(unsigned char* at, std::string_view text) {
  size_t n = text.size();
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<unsigned char>(n | 0x80);
  *at++ = static_cast<unsigned char>(n);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

std::string_view TakeText(const unsigned char*& at) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *at++;
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  const std::string_view text(reinterpret_cast<const char*>(at), n);
  at += n;
  return text;
}

// The stored texts of a record, in their order, and what the flags leave out.
struct Texts {
  unsigned char flags = 0;
  std::string_view subject, senderAddress, recipientsText, attachmentNames, displaySubject, displaySender,
      displayDate;
};

Texts Read(const unsigned char* at) {
  Texts t;
  t.flags = *at++;
  t.subject = TakeText(at);
  t.senderAddress = TakeText(at);
  t.recipientsText = TakeText(at);
  t.attachmentNames = TakeText(at);
  t.displaySubject = (t.flags & kSubjectShown) ? t.subject : TakeText(at);
  t.displaySender = (t.flags & kSenderShown) ? t.senderAddress : TakeText(at);
  if (!(t.flags & kDateShown)) t.displayDate = TakeText(at);
  return t;
}

std::string DisplayDateOf(int64_t date, const Texts& t) {
  return (t.flags & kDateShown) ? FormatIsoDate(static_cast<uint64_t>(date)) : std::string(t.displayDate);
}

}  // namespace

CollectedMessageView ViewOf(const CollectedMessage& m) {
  return {&m.folderPath,    m.indexInFolder,  m.bodyHash,        m.date,
          m.size,           m.subject,        m.senderAddress,   m.recipientsText,
          m.attachmentNames, m.displaySubject, m.displaySender};
}

CollectedMessages::CollectedMessages(const std::vector<CollectedMessage>& records) {
  records_.reserve(records.size());
  for (const CollectedMessage& m : records) push_back(m);
}

void CollectedMessages::clear() { *this = CollectedMessages(); }

void CollectedMessages::push_back(const CollectedMessage& m) { Append(Pack(m), AddFolder(m.folderPath)); }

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
  size_t bytes = 1;
  auto count = [&bytes](std::string_view text) { bytes += VarintSize(text.size()) + text.size(); };
  count(m.subject);
  count(m.senderAddress);
  count(m.recipientsText);
  count(m.attachmentNames);
  if (!(flags & kSubjectShown)) count(m.displaySubject);
  if (!(flags & kSenderShown)) count(m.displaySender);
  if (!(flags & kDateShown)) count(m.displayDate);
  unsigned char* const start = Allocate(bytes);
  unsigned char* at = start;
  *at++ = flags;
  at = PutText(at, m.subject);
  at = PutText(at, m.senderAddress);
  at = PutText(at, m.recipientsText);
  at = PutText(at, m.attachmentNames);
  if (!(flags & kSubjectShown)) at = PutText(at, m.displaySubject);
  if (!(flags & kSenderShown)) at = PutText(at, m.displaySender);
  if (!(flags & kDateShown)) at = PutText(at, m.displayDate);
  Packed p;
  p.bodyHash = m.bodyHash;
  p.date = m.date;
  p.size = m.size;
  p.texts = start;
  p.indexInFolder = m.indexInFolder;
  return p;
}

uint32_t CollectedMessages::AddFolder(const std::wstring& path) {
  const auto [found, added] = folderIndex_.emplace(path, static_cast<uint32_t>(folders_.size()));
  if (added) folders_.push_back(path);
  return found->second;
}

void CollectedMessages::Append(Packed packed, uint32_t folder) {
  packed.folder = folder;
  records_.push_back(packed);
}

CollectedMessageView CollectedMessages::View(size_t i) const {
  const Packed& p = records_[i];
  const Texts t = Read(p.texts);
  return {&folders_[p.folder], p.indexInFolder, p.bodyHash,       p.date,          p.size,
          t.subject,           t.senderAddress, t.recipientsText, t.attachmentNames, t.displaySubject,
          t.displaySender};
}

std::string CollectedMessages::DisplayDate(size_t i) const {
  const Packed& p = records_[i];
  return DisplayDateOf(p.date, Read(p.texts));
}

CollectedMessage CollectedMessages::operator[](size_t i) const {
  const Packed& p = records_[i];
  const Texts t = Read(p.texts);
  CollectedMessage m;
  m.folderPath = folders_[p.folder];
  m.indexInFolder = p.indexInFolder;
  m.runningNumber = static_cast<int32_t>(i);
  m.subject = t.subject;
  m.senderAddress = t.senderAddress;
  m.recipientsText = t.recipientsText;
  m.attachmentNames = t.attachmentNames;
  m.bodyHash = p.bodyHash;
  m.date = p.date;
  m.size = p.size;
  m.displaySubject = t.displaySubject;
  m.displaySender = t.displaySender;
  m.displayDate = DisplayDateOf(p.date, t);
  return m;
}

size_t CollectedMessages::HeldBytes() const {
  size_t bytes = records_.capacity() * sizeof(Packed) + chunks_.capacity() * sizeof(chunks_[0]) + arenaBytes_;
  // Each folder path twice (the table and its index), with a hash node.
  for (const std::wstring& f : folders_) bytes += 2 * (sizeof(f) + (f.capacity() + 1) * sizeof(wchar_t)) + 32;
  return bytes;
}

}  // namespace tovrin
