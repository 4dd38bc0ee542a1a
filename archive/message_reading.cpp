// PstArchive's reading of attachments, embedded messages and message sources.
#include "archive/message_source.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "archive/walk/source_readers.h"
#include "enginecore/codepage_text.h"
#include "archive/walk/recipient_readers.h"
#include "archive/source/seh_guard.h"
#include "archive/pst_archive.h"
#include "emlconv/message_builder.h"
#include "enginecore/engine_log.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// Place names handed to RunGuardedStep, so a caught libpff fault is labelled with the step it
// happened in.
constexpr char kPlaceAttachmentRead[] = "attachment_read";
constexpr char kPlaceEmbeddedMessage[] = "embedded_message";
constexpr char kPlaceMessageBody[] = "message_body";
constexpr char kPlaceMessageSource[] = "message_source";
constexpr char kPlaceFolderMessage[] = "folder_message";
constexpr char kSourceEvent[] = "varn_source";
// Only the first kLoggedSources FillMimeSource calls in the process write their detail line under
// kSourceEvent, counted by sourcesFilled.
constexpr int kLoggedSources = 20;
constexpr int kAttachmentTypeItem = 'i';
constexpr uint32_t kEntryTransportHeaders = 0x007D;
constexpr uint32_t kEntrySenderAddrType = 0x0C1E;
constexpr uint32_t kEntrySenderSmtp = 0x5D01;
constexpr uint32_t kEntryRepresentingName = 0x0042;
constexpr uint32_t kEntryRepresentingAddrType = 0x0064;
constexpr uint32_t kEntryRepresentingEmail = 0x0065;
constexpr uint32_t kEntryRepresentingSmtp = 0x5D02;
constexpr uint32_t kEntryDisplayCc = 0x0E03;
constexpr uint32_t kEntryDisplayBcc = 0x0E02;
constexpr uint32_t kEntryInternetMessageId = 0x1035;
constexpr uint32_t kEntryInReplyTo = 0x1042;
constexpr uint32_t kEntryReferences = 0x1039;
constexpr uint32_t kEntryConversationTopic = 0x0070;
constexpr uint32_t kEntryCreationTime = 0x3007;
// Claimed attachment sizes above this are refused before any allocation. For example, a damaged
// size of 3,000,000,000 exceeds 2,147,483,647 and the attachment is only marked incomplete.
constexpr uint64_t kMaxAttachmentBytes = std::numeric_limits<int32_t>::max();

// Per thread, so threads reading at once each count only their own nesting. ReadEmbeddedMessage
// refuses to go deeper once this reaches kMaxEmbeddedDepth.
thread_local int embeddedDepth = 0;
// fetch_add returns the old value, so exactly the calls that see 0 to 19 log, across all threads
// together.
std::atomic<int> sourcesFilled{0};

// The long file name, else the short one, else the display name, as every
// other reader of the engine names attachments; empty when there is none.
std::string AttachmentFileName(SourceItem& attachment) {
  // The order of the list is the order of preference; the first non-empty text wins.
  for (const uint32_t entry : {kEntryAttachLongFilename, kEntryAttachShortFilename, kEntryAttachDisplayName}) {
    std::string name = ReadPropertyText(attachment, entry);
    if (!name.empty()) return name;
  }
  return {};
}

// The damage pointer may be null, as ReadMessageAttachments and ForEachFolderAttachment pass it,
// and then the bits are dropped.
void AddDamage(uint32_t* damage, uint32_t bits) {
  if (damage != nullptr) *damage |= bits;
}

// Raises the count of running previews for the call, so list and count
// requests hold back, and lowers it however the call ends.
class RunningRead {
 public:
  // Declared before the lock_guard in its callers, so the count rises before the mutex is waited
  // for and falls only after the lock is released.
  explicit RunningRead(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~RunningRead() { count_.fetch_sub(1); }
  RunningRead(const RunningRead&) = delete;
  RunningRead& operator=(const RunningRead&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

// Keeps this thread's depth of embedded messages right on every exit.
class EmbeddedLevel {
 public:
  // The level object stays alive across RunGuardedStep, so the depth is restored even when the
  // guarded fill faulted.
  EmbeddedLevel() { ++embeddedDepth; }
  ~EmbeddedLevel() { --embeddedDepth; }
  EmbeddedLevel(const EmbeddedLevel&) = delete;
  EmbeddedLevel& operator=(const EmbeddedLevel&) = delete;
};

// Steps back over continuation bytes (10xxxxxx) to the lead byte of the character at pos. For "é"
// as C3 A9 with pos on A9, pos moves back one to C3, and resizing there drops the whole character.
size_t Utf8SequenceStart(const std::string& text, size_t pos) {
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

// An empty subject takes kAttachedMessageName. Control bytes below 0x20 and the nine listed
// punctuation characters become '_', while bytes of 0x80 and above stay, so UTF-8 text survives.
// For example, "Re: a/b" becomes "Re_ a_b.eml". The cut keeps at most kEmbeddedNameBytes bytes
// before ".eml" is added.
std::string EmbeddedMessageFileName(const std::string& subject) {
  std::string name = subject.empty() ? std::string(kAttachedMessageName) : subject;
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  // A character cut in half would leave the name invalid UTF-8.
  if (name.size() > kEmbeddedNameBytes) name.resize(Utf8SequenceStart(name, kEmbeddedNameBytes));
  return name + ".eml";
}

namespace {

// Reads every attachment of a message item and hands each record over by
// value, so the buffer read becomes the holder's data without a copy.
// False when `stop` ended the reading.
template <class Deliver>
bool ReadAttachmentsWith(PstArchive& archive, SourceItem& message, Deliver deliver, uint32_t* damage,
                         const StopCheck& stop = {}) {
  // With no attachments, the archive file is never sized.
  const int count = AttachmentCountOf(message);
  if (count == 0) return true;
  // The archive's size is taken once per call, and only when the first attachment with data needs
  // it. If the size cannot be read, the limit becomes the largest value, so only
  // kMaxAttachmentBytes still applies.
  uint64_t archiveBytes = 0;
  bool archiveSized = false;
  for (int i = 0; i < count; ++i) {
    // Checked before each attachment. False makes ForEachFolderAttachment's walk end after this
    // message.
    if (stop && stop()) return false;
    SourceItemPtr attachment = AttachmentOf(message, i);
    if (!attachment) {
      AddDamage(damage, kDamageAttachmentIncomplete);
      continue;
    }
    // When expanding, a message-kind attachment is always turned into an .eml record or marked
    // incomplete; it is never read as raw data.
    if (archive.expandEmbeddedMessages) {
      AttachmentKind kind = AttachmentKind::kUnknown;
      if (attachment->AttachmentType(kind) == Got::kValue && kind == AttachmentKind::kMessage) {
        TovAttachment record;
        if (archive.ReadEmbeddedMessage(*attachment, record, damage)) {
          deliver(std::move(record));
        } else {
          AddDamage(damage, kDamageAttachmentIncomplete);
        }
        continue;
      }
    }
    uint64_t size = 0;
    // Nothing is delivered for an attachment without data. It counts as known by name only when it
    // has some name.
    if (attachment->DataSize(size) != Got::kValue || size == 0) {
      if (damage != nullptr && !AttachmentFileName(*attachment).empty()) *damage |= kDamageNameOnly;
      continue;
    }
    // A damaged size can claim more than the file holds; Linux never refuses
    // such an allocation up front, it would fail while being filled.
    if (!archiveSized) {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(platform::ToFsPath(archive.path), ec);
      archiveBytes = ec ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(bytes);
      archiveSized = true;
    }
    std::string data;
    // Both limits guard the allocation. For example, with a 10 MB archive, a claimed 50 MB
    // attachment is refused even though it is below the int32 limit.
    if (size > kMaxAttachmentBytes || size > archiveBytes) {
      AddDamage(damage, kDamageAttachmentIncomplete);
      continue;
    }
    // A failed allocation skips this attachment, and the next one is still tried.
    try {
      data.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
      AddDamage(damage, kDamageAttachmentIncomplete);
      continue;
    }
    size_t done = 0;
    bool shortRead = false;
    // ReadData may return fewer bytes than asked, so it loops until the buffer is full or a read
    // returns nothing or an error. The min keeps done within the buffer even if n overshoots.
    auto readStep = [&] {
      while (done < data.size()) {
        const ssize_t n =
            attachment->ReadData(reinterpret_cast<uint8_t*>(data.data()) + done, data.size() - done);
        if (n <= 0) {
          shortRead = true;
          break;
        }
        done += std::min(static_cast<size_t>(n), data.size() - done);
      }
    };
    // False means libpff faulted inside the step.
    if (!RunGuardedStep(kPlaceAttachmentRead, readStep)) {
      // libpff faulted on it: it is left out, and neither freed nor read
      // again, since either could fault once more outside the guard.
      (void)attachment.release();
      AddDamage(damage, kDamageNameOnly | kDamageAttachmentIncomplete);
      continue;
    }
    // With no byte read, nothing is delivered.
    if (done == 0) {
      AddDamage(damage, kDamageNameOnly | kDamageAttachmentIncomplete);
      continue;
    }
    // The unread tail keeps the zeros from assign, and the record is still delivered at its full
    // claimed size. For example, size 1000 and done 600 leaves bytes 600 to 999 zero.
    if (done < data.size()) {
      AddDamage(damage, kDamageZeroFilled | kDamageAttachmentIncomplete);
    } else if (shortRead) {
      AddDamage(damage, kDamageAttachmentIncomplete);
    }
    TovAttachment record;
    // Reading the names and tags can fault as well, so it gets a guard of its own. On a fault, the
    // data already read is dropped.
    auto describeStep = [&] {
      record.fileName = AttachmentFileName(*attachment);
      record.mimeTag = ReadPropertyText(*attachment, kEntryAttachMimeTag);
      record.contentId = ReadPropertyText(*attachment, kEntryAttachContentId);
    };
    if (!RunGuardedStep(kPlaceAttachmentRead, describeStep)) {
      (void)attachment.release();
      AddDamage(damage, kDamageAttachmentIncomplete);
      continue;
    }
    // An attachment counts as inline exactly when it has a content id.
    record.isInline = !record.contentId.empty();
    record.data = std::move(data);
    deliver(std::move(record));
  }
  return true;
}

}  // namespace

// The sink receives each record as an lvalue. Without a sink, every attachment is still read and
// then discarded.
void PstArchive::ReadAttachments(SourceItem& message, const AttachmentSink& sink, uint32_t* damage) {
  ReadAttachmentsWith(
      *this, message,
      [&sink](TovAttachment&& record) {
        if (sink) sink(record);
      },
      damage);
}

// False at the depth limit, when the attachment yields no message item, or when the MIME build
// fails or gives empty text. The caller then marks the attachment incomplete.
bool PstArchive::ReadEmbeddedMessage(SourceItem& attachment, TovAttachment& record, uint32_t* damage) {
  if (embeddedDepth >= kMaxEmbeddedDepth) return false;
  SourceItemPtr item;
  if (attachment.AttachedMessage(item) != Got::kValue || !item) return false;
  MimeSource source;
  // -1 marks a message that has no folder row; these values show as -1 in the logged detail line.
  source.folderIndex = -1;
  source.messageIndex = -1;
  source.damageFlags = archiveFlags;
  bool filled = false;
  {
    const EmbeddedLevel level;
    // FillMimeSource reads this message's attachments, which can call back into
    // ReadEmbeddedMessage one level deeper.
    auto fillStep = [&] { FillMimeSource(*item, source); };
    filled = RunGuardedStep(kPlaceEmbeddedMessage, fillStep);
  }
  if (!filled) (void)item.release();  // the read faulted on it: freeing it could fault again
  item.reset();

  const emlconv::MimeBuildOptions options{false, false, kEmbeddedMessageIdDomain};
  std::string text;
  emlconv::MimeBuildStats stats;
  std::wstring error;
  if (!emlconv::BuildMimeMessage(source, options, text, stats, error) || text.empty()) return false;
  // Only the damage bits within kIncompleteDamageMask pass up to the enclosing message.
  AddDamage(damage, source.damageFlags & emlconv::kIncompleteDamageMask);
  record.fileName = EmbeddedMessageFileName(source.subject);
  record.mimeTag = "message/rfc822";
  record.contentId.clear();
  record.isInline = false;
  record.data = std::move(text);
  return true;
}

void PstArchive::FillMimeSource(SourceItem& message, MimeSource& source) {
  // The source's count of zero-filled blocks is taken before and after the reads. A rise means
  // some of this message's data came from zero-filled blocks. An unreadable count leaves the
  // baseline at 0.
  uint64_t zeroBlocksBefore = 0;
  const bool countZeroBlocks = archiveSource != nullptr;
  if (countZeroBlocks && archiveSource->ZeroFilledBlocks(zeroBlocksBefore) != Got::kValue) zeroBlocksBefore = 0;

  source.transportHeaders = ReadPropertyText(message, kEntryTransportHeaders);
  source.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  source.messageClass = ReadPropertyText(message, kEntryMessageClass);
  source.sender = {ReadPropertyText(message, kEntrySenderName), ReadPropertyText(message, kEntrySenderAddrType),
                   ReadPropertyText(message, kEntrySenderEmail), ReadPropertyText(message, kEntrySenderSmtp)};
  source.sentRepresenting = {
      ReadPropertyText(message, kEntryRepresentingName), ReadPropertyText(message, kEntryRepresentingAddrType),
      ReadPropertyText(message, kEntryRepresentingEmail), ReadPropertyText(message, kEntryRepresentingSmtp)};
  source.displayTo = ReadPropertyText(message, kEntryDisplayTo);
  source.displayCc = ReadPropertyText(message, kEntryDisplayCc);
  source.displayBcc = ReadPropertyText(message, kEntryDisplayBcc);
  source.internetMessageId = ReadPropertyText(message, kEntryInternetMessageId);
  source.inReplyTo = ReadPropertyText(message, kEntryInReplyTo);
  source.references = ReadPropertyText(message, kEntryReferences);
  source.conversationTopic = ReadPropertyText(message, kEntryConversationTopic);
  source.submitTime = ReadPropertyFiletime(message, kEntryClientSubmitTime);
  source.deliveryTime = ReadPropertyFiletime(message, kEntryDeliveryTime);
  source.creationTime = ReadPropertyFiletime(message, kEntryCreationTime);
  if (Read32(message, kEntryMessageFlags, source.messageFlags)) source.hasMessageFlags = true;

  // The builder labels every text part UTF-8, and libpff hands the HTML body
  // over in the message's code page.
  const uint32_t fileCodepage = archiveSource ? ReadFileAnsiCodepage(*archiveSource) : kCodepageWindows1252;
  auto bodyStep = [&] {
    source.htmlBody = ReadHtmlBodyUtf8(message, fileCodepage);
    source.plainBody = ReadPlainBody(message);
  };
  // The result is ignored: after a fault, the bodies stay as far as they were filled, possibly
  // empty, and the message is still built.
  RunGuardedStep(kPlaceMessageBody, bodyStep);

  const size_t keptBefore = source.recipients.size();
  const int rows = ReadRecipients(message, source.recipients, markDamagedMessages);
  // The recipient table reported rows, yet none were kept, so the recipients count as lost.
  if (rows > 0 && source.recipients.size() == keptBefore) {
    source.damageFlags |= kDamageRecipientsLost | kDamageTableRowsMissing;
  }

  ReadAttachmentsWith(
      *this, message, [&source](TovAttachment&& attachment) { source.attachments.push_back(std::move(attachment)); },
      &source.damageFlags);

  // With no body at all, text counts as lost in a synthetic folder, or when the recorded size
  // exceeds the attachment bytes by more than 4096. For example, size 20000 with 10000 attachment
  // bytes exceeds 14096 and is flagged, while size 12000 is not.
  if (source.htmlBody.empty() && source.plainBody.empty()) {
    uint64_t attachmentBytes = 0;
    for (const TovAttachment& attachment : source.attachments) attachmentBytes += attachment.data.size();
    uint32_t size = 0;
    if (!Read32(message, kEntryMessageSize, size)) size = 0;
    if (source.inSyntheticFolder || size > attachmentBytes + 4096) source.damageFlags |= kDamageTextLost;
  }

  if (countZeroBlocks) {
    uint64_t zeroBlocksAfter = zeroBlocksBefore;
    // If the second count cannot be read, it stays equal to the first, so no zero-fill damage is
    // inferred.
    if (archiveSource->ZeroFilledBlocks(zeroBlocksAfter) != Got::kValue) zeroBlocksAfter = zeroBlocksBefore;
    if (zeroBlocksAfter > zeroBlocksBefore) {
      source.damageFlags |= kDamageZeroFilled;
      if (!source.attachments.empty()) source.damageFlags |= kDamageAttachmentIncomplete;
    }
  }

  if (markDamagedMessages) emlconv::MarkIncompleteMessage(source);

  if (sourcesFilled.fetch_add(1) < kLoggedSources) {
    // snprintf cuts a longer line to fit the 320 bytes.
    char detail[320];
    std::snprintf(detail, sizeof detail,
                  "folder=%d msg=%d hdr=%zu subj=%zu html=%zu text=%zu recip_rows=%d recip_kept=%zu att=%zu flags=%s "
                  "dates=%d%d%d",
                  source.folderIndex, source.messageIndex, source.transportHeaders.size(), source.subject.size(),
                  source.htmlBody.size(), source.plainBody.size(), rows, source.recipients.size(),
                  source.attachments.size(), source.hasMessageFlags ? "y" : "n", source.submitTime != 0 ? 1 : 0,
                  source.deliveryTime != 0 ? 1 : 0, source.creationTime != 0 ? 1 : 0);
    LogEvent(kSourceEvent, detail);
  }
}

// ---- The public members: one frame for all four ----

namespace {

// The light row a filter sees: position, kind, type, subject and date only.
PstMessageInfo LightRow(SourceItem& message, int32_t folderIndex, int32_t position, uint8_t kind, uint8_t type) {
  // Only the subject and date are read, which is what a filter gets to judge by.
  PstMessageInfo row;
  row.folderIndex = folderIndex;
  row.indexInFolder = position;
  row.sourceKind = kind;
  row.itemType = type;
  row.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  row.date = ReadMessageDate(message);
  return row;
}

}  // namespace

bool PstArchive::ReadMessageAttachments(const PstMessageInfo& row, const AttachmentSink& sink, std::string& error) {
  error.clear();
  if (!isOpen) {
    error = kErrArchiveNotOpen;
    return false;
  }
  // A null damage pointer: the damage found while reading is not reported to the caller.
  return WithMessageItem(row, error, [&](SourceItem& message) { ReadAttachments(message, sink, nullptr); });
}

bool PstArchive::ReadMessageSource(const PstMessageInfo& row, MimeSource& source, std::string& error) {
  error.clear();
  // The source is reset and seeded from the row before the open check, so even a failed call
  // leaves it carrying the row's indices and flags.
  source = MimeSource{};
  source.folderIndex = row.folderIndex;
  source.messageIndex = row.indexInFolder;
  source.damageFlags = row.flags;
  source.inSyntheticFolder = row.inSyntheticFolder;
  if (!isOpen) {
    error = kErrArchiveNotOpen;
    return false;
  }
  return WithMessageItem(row, error, [&](SourceItem& message) { FillMimeSource(message, source); });
}

bool PstArchive::WithMessageItem(const PstMessageInfo& row, std::string& error,
                                 const std::function<void(SourceItem&)>& work) {
  // Serialises all reading on the archive's mutex. The running count is raised first, so list and
  // count requests that have not yet locked hold back.
  const RunningRead running(previewsRunning);
  const std::lock_guard<std::mutex> lock(mutex);
  SourceItemPtr folderItem;
  bool folderOpened = false;
  auto openStep = [&] { folderOpened = OpenFolderItem(row.folderIndex, folderItem); };
  if (!RunGuardedStep(kPlaceMessageSource, openStep) || !folderOpened) {
    (void)folderItem.release();
    error = kErrFolderItemUnavailable;
    return false;
  }
  SourceItemPtr message;
  if (!GetMessageItem(folderItem.get(), row.sourceKind, row.indexInFolder, message)) {
    error = kErrMessageNotFound;
    return false;
  }
  // The work runs with the lock still held, and the message and folder items are freed afterwards,
  // in reverse order of declaration.
  work(*message);
  return true;
}

bool PstArchive::ForEachFolderAttachment(int32_t folderIndex, const MessageFilter& filter, const AttachmentSink& sink,
                                         std::string& error, const StopCheck& stop) {
  error.clear();
  if (!isOpen || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    error = kErrInvalidFolderIndex;
    return false;
  }
  // The stop check reaches ReadAttachmentsWith; its false return breaks the walk after the current
  // message's attachments.
  return WalkFolderMessages(folderIndex, filter, error, [&](SourceItem& message, const PstMessageInfo&) {
    return ReadAttachmentsWith(
        *this, message,
        [&sink](TovAttachment&& record) {
          if (sink) sink(record);
        },
        nullptr, stop);
  });
}

bool PstArchive::ForEachFolderMessageSource(int32_t folderIndex, const MessageFilter& filter,
                                            const MessageSourceSink& sink, std::string& error) {
  error.clear();
  if (!isOpen || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    error = kErrInvalidFolderIndex;
    return false;
  }
  const bool synthetic = folders[static_cast<size_t>(folderIndex)].synthetic;
  return WalkFolderMessages(folderIndex, filter, error, [&](SourceItem& message, const PstMessageInfo& row) {
    // Without a sink, each message is still opened and checked as mail, but no source is filled.
    if (!sink) return true;
    MimeSource source;
    source.folderIndex = folderIndex;
    source.messageIndex = row.indexInFolder;
    // Unlike ReadMessageSource, which starts from the row's flags, the damage here starts from the
    // archive-wide flags.
    source.damageFlags = archiveFlags;
    source.inSyntheticFolder = synthetic;
    FillMimeSource(message, source);
    return sink(row, source);
  });
}

bool PstArchive::WalkFolderMessages(int32_t folderIndex, const MessageFilter& filter, std::string& error,
                                    const std::function<bool(SourceItem&, const PstMessageInfo&)>& work) {
  const RunningRead running(previewsRunning);
  const std::lock_guard<std::mutex> lock(mutex);
  SourceItemPtr folderItem;
  bool folderOpened = false;
  auto openStep = [&] { folderOpened = OpenFolderItem(folderIndex, folderItem); };
  if (!RunGuardedStep(kPlaceMessageSource, openStep) || !folderOpened) {
    (void)folderItem.release();
    error = kErrFolderItemUnavailable;
    return false;
  }
  // Indexed only after the callers have checked folderIndex against folders.
  const PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];

  std::vector<std::pair<uint8_t, int32_t>> positions;
  // A synthetic folder lists rows that live in other folders, so each position is taken from its
  // row's kind and index; indices outside messages are skipped. A real folder is walked as
  // sub-messages 0 to count-1.
  if (folder.synthetic) {
    for (const int32_t index : folder.messageIndices) {
      if (index < 0 || static_cast<size_t>(index) >= messages.size()) continue;
      const PstMessageInfo& row = messages[static_cast<size_t>(index)];
      positions.emplace_back(row.sourceKind, row.indexInFolder);
    }
  } else {
    // A negative cached count makes the folder's messages be counted now.
    const int32_t count =
        folder.messageCount >= 0 ? folder.messageCount.load() : CountFolderMessages(folderItem.get(), folderIndex);
    for (int32_t i = 0; i < count; ++i) positions.emplace_back(kSourceSubMessage, i);
  }

  for (const auto& [kind, position] : positions) {
    SourceItemPtr message;
    PstMessageInfo row;
    bool isMail = false;
    auto readStep = [&] {
      if (!GetMessageItem(folderItem.get(), kind, position, message)) return;
      uint8_t type = 0;
      // Items that cannot be read, or whose type is not an e-mail type, are skipped without
      // reaching the filter.
      if (!ReadItemType(*message, type) || !IsEmailItemType(type)) return;
      row = LightRow(*message, folderIndex, position, kind, type);
      isMail = true;
    };
    // A damaged message can make libpff fault: that message is left out.
    if (!RunGuardedStep(kPlaceFolderMessage, readStep)) {
      (void)message.release();  // the read faulted on it: freeing it could fault again
      continue;
    }
    if (!isMail) continue;
    if (filter) {
      const TovMsgAction action = filter(row);
      // Stop ends the whole walk; any action other than Process only skips this message.
      if (action == TovMsgAction::Stop) break;
      if (action != TovMsgAction::Process) continue;
    }
    // The work returns false to end the walk, as a stop check or a sink does.
    if (!work(*message, row)) break;
  }
  // True even when a filter or the work ended the walk early. False comes only from a folder that
  // cannot be opened.
  return true;
}

}  // namespace tovrin
