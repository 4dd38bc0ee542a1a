#include "archive/pst_export.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"
#include "enginecore/codepage_text.h"
#include "archive/internal/chunk_files.h"
#include "archive/internal/conversion.h"
#include "archive/internal/full_copy.h"
#include "archive/internal/item_props.h"
#include "archive/internal/libpff_handles.h"
#include "archive/internal/mail_walk.h"
#include "archive/internal/ordered_jobs.h"
#include "archive/internal/property_readers.h"
#include "archive/internal/pst_writer_launcher.h"
#include "archive/internal/seh_guard.h"
#include "archive/internal/shared_source.h"
#include "archive/message_collection.h"
#include "archive/removed_messages.h"
#include "platform/format.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

// Entry types read here beyond those of property_readers.h.
constexpr uint32_t kEntryRecipientType = 0x0C15;
constexpr uint32_t kEntryDisplayName = 0x3001;
constexpr uint32_t kEntryEmailAddress = 0x3003;
constexpr uint32_t kEntrySmtpAddress = 0x39FE;
constexpr uint32_t kEntryAttachMethod = 0x3705;

// Raw properties a copy without images leaves out: the HTML body as stored
// (with its images) and the code page it is stored in, since the processed
// body the manifest names instead is UTF-8; the RTF body too when the
// message has an HTML body, since RTF can carry that HTML with its images.
constexpr uint16_t kPropHtmlBody = 0x1013;
constexpr uint16_t kPropInternetCodepage = 0x3FDE;
constexpr uint16_t kPropRtfCompressed = 0x1009;

// An attachment that is a message of its own: attach method 5, which libpff
// reports as its attachment type 'i' (item).
constexpr uint32_t kAttachMethodEmbeddedMessage = 5;
constexpr int kAttachmentTypeItem = 'i';
// Attached messages deeper than this (a message attached to a message
// attached to ...) are left out; the writer refuses deeper ones.
constexpr int kMaxAttachedMessageDepth = 32;

// Recipient types of entry 0x0C15; the flags above the type (resent, already
// submitted) are not part of it.
constexpr uint32_t kRecipientCc = 2;
constexpr uint32_t kRecipientBcc = 3;
constexpr uint32_t kRecipientTypeFlags = 0x90000000u;

// Attachments are copied to their files in blocks of this size, so that an
// attachment of any size needs no more memory than one block.
constexpr size_t kAttachmentBlockSize = 256 * 1024;

// The manifest goes to its file whenever this much text is waiting.
constexpr size_t kManifestFlushBytes = 1 << 20;

// Guard places of this file.
constexpr char kPlaceWriteMessage[] = "write_message";
constexpr char kPlaceAttachedMessage[] = "write_attached_message";
constexpr char kPlaceSubFolder[] = "write_sub_folder";
constexpr char kEventWriteSkip[] = "write_skip";

// The manifest file, written as it is produced. A failed write is remembered
// and reported once at the end.
class ManifestFile {
 public:
  explicit ManifestFile(const std::wstring& path) {
    // Close-on-exec: the writer of the chunk before may start meanwhile.
    if (!path.empty()) file_ = std::fopen(WideToUtf8(path).c_str(), "wbe");
  }
  ~ManifestFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  ManifestWriter& Out() { return out_; }
  // Called only between objects, never while one may still be dropped.
  void FlushIfLarge() {
    if (out_.Pending() >= kManifestFlushBytes) Flush();
  }
  // True when every write and the close succeeded.
  bool Close() {
    if (file_ == nullptr) return false;
    Flush();
    const bool ok = !failed_ && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }

 private:
  void Flush() {
    const std::string text = out_.Take();
    if (file_ != nullptr && !text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      failed_ = true;
    }
  }

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  ManifestWriter out_;
};

class MessageJobs;

// What every folder and message of one chunk pass shares.
struct ChunkPass {
  const MailWalk* walk = nullptr;
  ManifestFile* manifest = nullptr;
  // Both with their trailing '/': the folder the manifest names for the
  // chunk's files, and the one they are written to until the writer of the
  // chunk before has ended and they can be moved there.
  std::wstring attachmentFolder;
  std::wstring fileFolder;
  int32_t counter = 0;            // items kept so far in the whole source (the running number)
  int32_t maxMessages = 0;        // below 1: all
  bool includeImages = false;
  bool fullCopy = false;
  bool emailOnly = false;
  uint32_t ansiCodepage = kCodepageWindows1252;  // for HTML bodies that name no code page
  int32_t start = 0;  // the chunk's running numbers: start <= number < end
  int32_t end = 0;
  const MessageSkipFilter* filter = nullptr;
  // Not null: the folders' messages are read and written on helper threads
  // (MessageJobs) and taken into the manifest in order.
  MessageJobs* jobs = nullptr;
  // Not null: the chunk's files are handed to it (chunk_files.h).
  ChunkFileWriter* files = nullptr;
  // The filter's answers of this pass, in the order it was asked: recorded
  // into `answers` when that is set, and taken from `replay` instead of the
  // filter when that is set (a pass made again asks nobody again).
  std::vector<bool>* answers = nullptr;
  const std::vector<bool>* replay = nullptr;
  size_t replayed = 0;

  ManifestWriter& Out() const { return manifest->Out(); }
  // Whether the filter leaves out the e-mail item `index` of `folderPath`.
  bool Skips(const std::wstring& folderPath, int32_t index) {
    if (filter == nullptr) return false;
    if (replay != nullptr && replayed < replay->size()) return (*replay)[replayed++];
    const bool skip = (*filter)(folderPath, index);
    if (answers != nullptr) answers->push_back(skip);
    return skip;
  }
  bool LimitReached() const { return maxMessages >= 1 && counter >= maxMessages; }
  // Items of every class are written, not e-mail alone.
  bool AllClasses() const { return fullCopy && !emailOnly; }
};

// Where an object's large property values go.
PropsTarget TargetFor(const ChunkPass& pass, const std::string& filePrefix, int* counter) {
  return PropsTarget{&pass.Out(), pass.fileFolder, pass.attachmentFolder, filePrefix, counter, pass.files};
}

// One recipient row of a message's recipient table.
struct RecipientRow {
  int recordSet = 0;  // -1: taken from the display-to text
  std::string name;
  std::string email;
  ManifestRecipientType type = ManifestRecipientType::kTo;
};

// The recipients of a message from its recipient table, in row order: name
// (0x3001), the SMTP address (0x39FE) or else the e-mail address (0x3003),
// and the type (0x0C15; To when unreadable). Without a full copy, rows
// without name and address are dropped. `table` keeps the table open for
// the rows' properties. Empty when libpff lacks the table's entry points or
// the message has no readable table.
std::vector<RecipientRow> ReadRecipientTable(libpff_item_t* message, bool keepEveryRow, LibpffItem& table) {
  const LibpffApi& api = GetLibpffApi();
  std::vector<RecipientRow> rows;
  if (api.libpff_item_get_number_of_record_sets == nullptr ||
      api.libpff_item_get_entry_value_utf8_string_size == nullptr ||
      api.libpff_item_get_entry_value_utf8_string == nullptr) {
    return rows;
  }
  table = LibpffFetch(api.libpff_message_get_recipients, message);
  if (!table) return rows;
  const int count = CountOf(api.libpff_item_get_number_of_record_sets, table.get());
  for (int set = 0; set < count; ++set) {
    RecipientRow row;
    row.recordSet = set;
    row.name = ReadRecordText(table.get(), set, kEntryDisplayName);
    row.email = ReadRecordText(table.get(), set, kEntrySmtpAddress);
    if (row.email.empty()) row.email = ReadRecordText(table.get(), set, kEntryEmailAddress);
    if (row.name.empty() && row.email.empty() && !keepEveryRow) continue;
    uint32_t type = 1;
    if (Read32(table.get(), kEntryRecipientType, type, set)) type &= ~kRecipientTypeFlags;
    row.type = type == kRecipientCc    ? ManifestRecipientType::kCc
               : type == kRecipientBcc ? ManifestRecipientType::kBcc
                                       : ManifestRecipientType::kTo;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The display-to text split at ';', each part trimmed of blanks and tabs, empty
// parts dropped: names only, all To. Used only for a message whose recipient
// table gives nobody.
std::vector<RecipientRow> SplitDisplayTo(const std::string& displayTo) {
  std::vector<RecipientRow> rows;
  size_t begin = 0;
  while (begin <= displayTo.size()) {
    size_t end = displayTo.find(';', begin);
    if (end == std::string::npos) end = displayTo.size();
    const size_t first = displayTo.find_first_not_of(" \t", begin);
    if (first != std::string::npos && first < end) {
      const size_t last = displayTo.find_last_not_of(" \t", end - 1);
      rows.push_back({-1, displayTo.substr(first, last - first + 1), {}, ManifestRecipientType::kTo});
    }
    begin = end + 1;
  }
  return rows;
}

// Copies an attachment's data to `path` block by block, as far as it can be
// read. True when at least one byte was read and every byte read was written
// and the file closed; otherwise the file is removed.
bool StreamAttachmentToFile(libpff_item_t* attachment, uint64_t size, const std::wstring& path) {
  const LibpffApi& api = GetLibpffApi();
  const std::string narrowPath = WideToUtf8(path);
  std::FILE* file = std::fopen(narrowPath.c_str(), "wbe");
  if (file == nullptr) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(size, kAttachmentBlockSize)));
  uint64_t total = 0;
  bool writeFailed = false;
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - total, block.size()));
    const int got = LibpffResult(api.libpff_attachment_data_read_buffer, attachment, block.data(), want);
    if (got < 1) break;  // what was read so far is kept
    const size_t n = std::min(static_cast<size_t>(got), want);
    if (std::fwrite(block.data(), 1, n, file) != n) {
      writeFailed = true;
      break;
    }
    total += n;
  }
  const bool closed = std::fclose(file) == 0;
  if (total == 0 || writeFailed || !closed) {
    std::remove(narrowPath.c_str());
    return false;
  }
  return true;
}

// An attachment's data as far as it can be read, in the blocks
// StreamAttachmentToFile reads; empty when nothing could be read.
std::string ReadAttachmentData(libpff_item_t* attachment, uint64_t size) {
  const LibpffApi& api = GetLibpffApi();
  std::string data(static_cast<size_t>(size), '\0');
  size_t total = 0;
  while (total < data.size()) {
    const size_t want = std::min(data.size() - total, kAttachmentBlockSize);
    const int got =
        LibpffResult(api.libpff_attachment_data_read_buffer, attachment, reinterpret_cast<uint8_t*>(&data[total]), want);
    if (got < 1) break;
    total += std::min(static_cast<size_t>(got), want);
  }
  data.resize(total);
  return data;
}

// Makes the attachment's file `path`; true when it holds the data as far as
// it can be read and reads back. With a file writer a file that is not too
// large is only read here and handed over, and counts as made.
bool MakeAttachmentFile(libpff_item_t* attachment, uint64_t size, const std::wstring& path, const ChunkPass& pass) {
  if (pass.files == nullptr || size > kHandedOverFileBytes) {
    return StreamAttachmentToFile(attachment, size, path) && IsFileReadable(path);
  }
  std::string data = ReadAttachmentData(attachment, size);
  // Streamed, such a file would be made and removed again.
  if (data.empty()) return false;
  return pass.files->Write(path, std::move(data), ChunkFileWriter::Kind::kAttachment);
}

// True for an attachment that holds a message (attach method 5) rather
// than data.
bool IsAttachedMessage(libpff_item_t* attachment) {
  int type = 0;
  if (LibpffCall(GetLibpffApi().libpff_attachment_get_type, attachment, &type) && type == kAttachmentTypeItem) {
    return true;
  }
  uint32_t method = 0;
  return Read32(attachment, kEntryAttachMethod, method) && method == kAttachMethodEmbeddedMessage;
}

int WriteMessageObject(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix,
                       int* fileCounter, int depth);

// The attachments' elements of a message: one file and one object per
// readable attachment (content-id attachments only with images), and an
// object holding the message for each attached message; in a full copy also
// the attachments whose data cannot be had, with their properties alone.
// Files are named `filePrefix` + "_a%03d.bin" with the attachment's
// position; an attached message's own attachments extend that prefix with
// its position, so every file name of a chunk is unique.
void WriteAttachments(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix, int depth) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_message_get_number_of_attachments == nullptr || api.libpff_message_get_attachment == nullptr) return;
  ManifestWriter& out = pass.Out();
  const bool readsData =
      api.libpff_attachment_get_data_size != nullptr && api.libpff_attachment_data_read_buffer != nullptr;
  const int count = CountOf(api.libpff_message_get_number_of_attachments, message);
  for (int p = 0; p < count; ++p) {
    LibpffItem attachment = FetchOf(api.libpff_message_get_attachment, message, p);
    if (!attachment) continue;
    const std::string position = filePrefix + platform::FormatText("_a%03d", p + 1);
    int fileCounter = 0;
    const PropsTarget target = TargetFor(pass, position, &fileCounter);
    // Images shown inline are left out without images; nothing of them is read.
    const std::string contentId = ReadPropertyText(attachment.get(), kEntryAttachContentId);
    if (!pass.includeImages && !contentId.empty()) continue;
    if (IsAttachedMessage(attachment.get())) {
      // Its data is the message's own storage, never a file: a message too
      // deep or one libpff cannot open is left out (its properties stay in
      // a full copy).
      LibpffItem attached;
      if (depth < kMaxAttachedMessageDepth) {
        attached = LibpffFetch(api.libpff_attachment_get_item, attachment.get());
      }
      if (!attached) {
        if (pass.fullCopy) {
          out.BeginBareAttachment(ReadAttachmentName(attachment.get(), p));
          WriteItemProps(attachment.get(), 0, PropOwner::kAttachment, target);
          out.EndObject();
        }
        continue;
      }
      // Held apart like a folder's message: one libpff faults on is left out
      // and its message still written.
      const ManifestWriter::Mark mark = out.Here();
      auto step = [&] {
        std::string name = ReadPropertyText(attachment.get(), kEntryAttachLongFilename);
        if (name.empty()) name = ReadPropertyText(attachment.get(), kEntryDisplayName);
        if (name.empty()) name = StripSubjectMarker(ReadPropertyText(attached.get(), kEntrySubject));
        if (name.empty()) name = platform::FormatText("attachment_%03d.bin", p + 1);
        out.BeginMessageAttachment(name);
        WriteMessageObject(attached.get(), pass, position, &fileCounter, depth + 1);
        if (pass.fullCopy) WriteItemProps(attachment.get(), 0, PropOwner::kAttachment, target);
        out.EndObject();
      };
      if (!RunGuardedStep(kPlaceAttachedMessage, step)) {
        out.Rewind(mark);
        attached.release();  // libpff faulted on it: freeing it could fault again
        attachment.release();
      }
      continue;
    }
    uint64_t size = 0;
    const bool sized = readsData && LibpffCall(api.libpff_attachment_get_data_size, attachment.get(), &size) && size > 0;
    const std::string name = ReadAttachmentName(attachment.get(), p);
    const std::wstring file = Utf8ToWide(position + ".bin");
    if (sized && !pass.fileFolder.empty() && MakeAttachmentFile(attachment.get(), size, pass.fileFolder + file, pass)) {
      out.BeginFileAttachment(WideToUtf8(pass.attachmentFolder + file), name, contentId,
                              ReadPropertyText(attachment.get(), kEntryAttachMimeTag));
    } else if (pass.fullCopy) {
      out.BeginBareAttachment(name);
    } else {
      continue;
    }
    if (pass.fullCopy) WriteItemProps(attachment.get(), 0, PropOwner::kAttachment, target);
    out.EndObject();
  }
}

// One message object: an item of a folder, an associated item or a message
// attached to a message (`depth` above 0). Bodies are held while their
// message is written; an attachment never is. Returns the number of the
// message's own raw properties written (0 outside a full copy).
int WriteMessageObject(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix,
                       int* fileCounter, int depth) {
  const LibpffApi& api = GetLibpffApi();
  const std::string subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  const std::string senderName = ReadPropertyText(message, kEntrySenderName);
  const std::string senderEmail = ReadPropertyText(message, kEntrySenderEmail);
  const std::string displayTo = ReadPropertyText(message, kEntryDisplayTo);

  std::string html = ReadHtmlBodyUtf8(message, pass.ansiCodepage);
  const bool hadHtml = !html.empty();
  if (!pass.includeImages && hadHtml) html = RemoveImgTags(html);
  std::string plain;
  if (html.empty()) {
    plain = ReadBodyText(api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body,
                         message);
  }
  const std::string date = FormatIsoDate(ReadMessageDate(message));
  uint32_t flags = 0;
  const bool read = Read32(message, kEntryMessageFlags, flags) ? (flags & 1u) != 0 : true;  // unreadable: read

  LibpffItem table;
  std::vector<RecipientRow> recipients = ReadRecipientTable(message, pass.fullCopy, table);
  if (recipients.empty()) recipients = SplitDisplayTo(displayTo);

  ManifestWriter& out = pass.Out();
  out.BeginMessage(subject);
  if (!html.empty()) {
    out.BodyHtml(html);
  } else if (!plain.empty()) {
    out.BodyPlain(plain);
  }
  std::string().swap(html);
  std::string().swap(plain);
  out.From(senderName, senderEmail);
  out.BeginRecipients();
  for (const RecipientRow& row : recipients) {
    out.BeginRecipient(row.name, row.email, row.type);
    if (pass.fullCopy && row.recordSet >= 0) {
      WriteItemProps(table.get(), row.recordSet, PropOwner::kRecipient, TargetFor(pass, filePrefix, fileCounter));
    }
    out.EndObject();
  }
  out.EndArray();
  if (!date.empty()) out.Date(date);
  out.Read(read);
  out.BeginAttachments();
  WriteAttachments(message, pass, filePrefix, depth);
  out.EndArray();
  int props = 0;
  if (pass.fullCopy) {
    std::vector<uint16_t> leaveOut;
    if (!pass.includeImages) {
      leaveOut = {kPropHtmlBody, kPropInternetCodepage};
      if (hadHtml) leaveOut.push_back(kPropRtfCompressed);
    }
    props = WriteItemProps(message, 0, PropOwner::kMessage, TargetFor(pass, filePrefix, fileCounter), &leaveOut);
  }
  out.EndMessage();
  return props;
}

// What became of an item written as an element of an array.
enum class ItemOutcome { kWritten, kNoItem, kFault, kUnreadable };

// Writes the item numbered `number` (fetched by `fetch`) as the next element
// of the array being written, held until it was read whole: an item libpff
// faults on leaves no half object behind. `needsProps`: an item of which
// libpff can tell nothing, not even its class, is left out unless some
// property of it can be read (the writer would make a blank note of it).
template <class Fetch>
ItemOutcome WriteItemElement(const ChunkPass& pass, int32_t number, const Fetch& fetch, bool needsProps) {
  ManifestWriter& out = pass.Out();
  const ManifestWriter::Mark mark = out.Here();
  LibpffItem item;
  int fileCounter = 0;
  bool blank = false;
  const std::string prefix = platform::FormatText("m%05d", number);
  auto step = [&] {
    item = fetch();
    if (item) blank = WriteMessageObject(item.get(), pass, prefix, &fileCounter, 0) == 0;
  };
  if (!RunGuardedStep(kPlaceWriteMessage, step)) {
    out.Rewind(mark);
    item.release();  // libpff faulted on it: freeing it could fault again
    return ItemOutcome::kFault;
  }
  if (blank && needsProps) {
    out.Rewind(mark);
    return ItemOutcome::kUnreadable;
  }
  return item ? ItemOutcome::kWritten : ItemOutcome::kNoItem;
}

// Says what was left out, on the conversion thread and in the items' order.
// True when the item was written.
bool ReportItemOutcome(ItemOutcome outcome, const WalkFolder& folder, int32_t index) {
  if (outcome == ItemOutcome::kFault) {
    // libpff cannot read this item: it cannot be written either.
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index)).c_str());
  } else if (outcome == ItemOutcome::kUnreadable) {
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index) + L" unreadable").c_str());
  }
  return outcome == ItemOutcome::kWritten;
}

// WriteItemElement on the conversion thread. True when it was written.
template <class Fetch>
bool WriteItem(const ChunkPass& pass, int32_t number, const Fetch& fetch, const WalkFolder& folder, int32_t index,
               bool needsProps = false) {
  const bool written = ReportItemOutcome(WriteItemElement(pass, number, fetch, needsProps), folder, index);
  if (written) pass.manifest->FlushIfLarge();
  return written;
}

// A folder's messages read and written on helper threads while the
// conversion thread walks on, for a file whose distinct items the library
// lets several threads read at once (LibpffReadsConcurrently). The
// conversion thread still asks the filter and numbers the messages; each
// message of the chunk becomes a job, which a helper reaches again through
// its own items of the folders above it and writes as an element of its own
// (its files under its number, as always). The conversion thread takes the
// elements into the manifest in the messages' order, and says what was left
// out, so the manifest, the files and the log lines of the conversion
// thread are what writing the messages one after the other gives.
class MessageJobs {
 public:
  MessageJobs(const MailWalk& walk, int helpers) : jobs_(helpers, kMaxJobs, [&walk] { return Writer(walk); }) {}

  // Whether any helper could be started; without one, the conversion
  // thread writes every message itself.
  bool Helping() const { return jobs_.Helping(); }

  // Adds the message `index` of `folder`, numbered `number`, for the pass;
  // takes what is done at the front into the pass's manifest (waiting for
  // the oldest when many wait). Returns the messages taken in.
  int Add(ChunkPass& pass, const WalkFolder& folder, int32_t index, int32_t number, bool needsProps) {
    Job job;
    job.pass = pass;
    job.pass.jobs = nullptr;
    job.folder = &folder;
    job.index = index;
    job.number = number;
    job.needsProps = needsProps;
    int written = 0;
    jobs_.Add(std::move(job), [&](Job& done) { written += Take(pass, done); });
    return written;
  }

  // Takes every job into the pass's manifest, waiting for each. Returns the
  // messages written.
  int TakeAll(ChunkPass& pass) {
    int written = 0;
    jobs_.TakeAll([&](Job& done) { written += Take(pass, done); });
    return written;
  }

 private:
  static constexpr size_t kMaxJobs = 64;

  struct Job {
    ChunkPass pass;  // the pass the message belongs to, its manifest the helper's own
    const WalkFolder* folder = nullptr;
    int32_t index = 0;
    int32_t number = 0;
    bool needsProps = false;
    ItemOutcome outcome = ItemOutcome::kNoItem;
    std::string element;
  };

  // What a helper thread writes with: its own folder items.
  static OrderedJobs<Job>::Work Writer(const MailWalk& walk) {
    auto folders = std::make_shared<WalkFolderItems>(walk);
    return [&walk, folders](Job& job) {
      ManifestFile element{std::wstring()};  // in memory: the element alone
      job.pass.manifest = &element;
      libpff_item_t* folderItem = folders->Of(*job.folder);
      job.outcome = WriteItemElement(
          job.pass, job.number,
          [&] { return folderItem != nullptr ? walk.FetchMessage(*job.folder, folderItem, job.index) : LibpffItem(); },
          job.needsProps);
      if (job.outcome == ItemOutcome::kWritten) job.element = element.Out().Take();
      job.pass.manifest = nullptr;
    };
  }

  // Says what was left out and takes a written element into the manifest;
  // 1 when it was written.
  static int Take(ChunkPass& pass, const Job& job) {
    if (!ReportItemOutcome(job.outcome, *job.folder, job.index)) return 0;
    pass.Out().AppendElement(job.element);
    pass.manifest->FlushIfLarge();
    return 1;
  }

  OrderedJobs<Job> jobs_;
};

// The elements of a folder's "messages" array: every e-mail item the filter
// keeps and, when items of every class are written, every other item, each
// taking the next running number; only those numbered inside the chunk are
// read and written. Returns how many were written.
int WriteFolderMessages(const WalkFolder& folder, libpff_item_t* folderItem, ChunkPass& pass) {
  int written = 0;
  for (size_t i = 0; i < folder.types.size() && !pass.LimitReached(); ++i) {
    const uint8_t type = folder.types[i];
    const auto index = static_cast<int32_t>(i);
    if (IsEmailItemType(type)) {
      if (pass.Skips(folder.path, index)) continue;
    } else if (!pass.AllClasses() || type == kItemNotFetched) {
      // Items of every other class go into a full copy, those whose class
      // libpff cannot tell included: what can be read of them is kept.
      continue;
    }
    const int32_t number = pass.counter++;
    if (number < pass.start || number >= pass.end) continue;
    if (pass.jobs != nullptr) {
      written += pass.jobs->Add(pass, folder, index, number, type == kItemTypeUndefined);
      continue;
    }
    if (WriteItem(pass, number, [&] { return pass.walk->FetchMessage(folder, folderItem, index); }, folder, index,
                  type == kItemTypeUndefined)) {
      ++written;
    }
  }
  // The array ends after its last message.
  if (pass.jobs != nullptr) written += pass.jobs->TakeAll(pass);
  return written;
}

// The elements of a folder's "associated" array (items of every class
// only), numbered after the folder's messages.
int WriteFolderAssociated(const WalkFolder& folder, libpff_item_t* folderItem, ChunkPass& pass) {
  int written = 0;
  for (int32_t i = 0; i < folder.associated && !pass.LimitReached(); ++i) {
    const int32_t number = pass.counter++;
    if (number < pass.start || number >= pass.end) continue;
    if (WriteItem(pass, number, [&] { return pass.walk->FetchAssociated(folderItem, i); }, folder, i)) ++written;
  }
  return written;
}

// Whether a folder below the mail root or beside it goes into the manifest:
// e-mail alone writes the folders with e-mail somewhere below them; items of
// every class write the whole tree below the mail root and, beside it, the
// folders with items.
bool FolderIsWritten(const WalkFolder& folder, const ChunkPass& pass) {
  if (pass.LimitReached()) return false;
  if (pass.AllClasses()) return folder.place == WalkPlace::kMailRoot || folder.hasItems;
  return folder.hasMail;
}

int WriteSubFolders(const WalkFolder& folder, libpff_item_t* folderItem, ChunkPass& pass, int& folderNumber);

// The body of a folder object after its name (the mail root's is the
// manifest's root): in a full copy its node identifier and properties,
// then its messages, associated items and sub-folders. `folderItem` is the
// folder's item, null when libpff no longer gives it (its items still take
// their numbers, so that every pass numbers alike). Returns the items
// written in it and below.
int WriteFolderContent(const WalkFolder& folder, libpff_item_t* folderItem, ChunkPass& pass, int& folderNumber) {
  ManifestWriter& out = pass.Out();
  const int number = folderNumber++;
  if (pass.fullCopy) {
    if (folder.nodeId != 0) out.FolderNid(folder.nodeId);
    int fileCounter = 0;
    if (folderItem != nullptr) {
      WriteItemProps(folderItem, 0, PropOwner::kFolder,
                     TargetFor(pass, platform::FormatText("f%05d", number), &fileCounter));
    }
  }
  out.BeginMessages();
  int written = WriteFolderMessages(folder, folderItem, pass);
  out.EndArray();
  if (pass.AllClasses() && folder.associated > 0) {
    out.BeginAssociated();
    written += WriteFolderAssociated(folder, folderItem, pass);
    out.EndArray();
  }
  out.BeginFolders();
  written += WriteSubFolders(folder, folderItem, pass, folderNumber);
  out.EndArray();
  return written;
}

// Reaches a folder's item again, from its parent's item (null: from the
// root down), under the guard as the walk first reached it.
LibpffItem OpenFolderItem(const WalkFolder& folder, libpff_item_t* parentItem, const ChunkPass& pass) {
  LibpffItem item;
  auto step = [&] { item = pass.walk->OpenFolder(folder, parentItem); };
  if (!RunGuardedStep(kPlaceSubFolder, step)) item.release();  // freeing it could fault again
  return item;
}

int WriteFolderObject(const WalkFolder& folder, libpff_item_t* parentItem, ChunkPass& pass, int& folderNumber) {
  const LibpffItem item = OpenFolderItem(folder, parentItem, pass);
  pass.Out().BeginFolder(folder.name);
  const int written = WriteFolderContent(folder, item.get(), pass, folderNumber);
  pass.Out().EndFolder();
  return written;
}

int WriteSubFolders(const WalkFolder& folder, libpff_item_t* folderItem, ChunkPass& pass, int& folderNumber) {
  int written = 0;
  for (const auto& child : folder.children) {
    if (FolderIsWritten(*child, pass)) written += WriteFolderObject(*child, folderItem, pass, folderNumber);
  }
  return written;
}

// One chunk's manifest: the mail root and, in a full copy, the store and the
// folders beside the mail root. Returns the items written.
int WriteManifest(ChunkPass& pass) {
  ManifestWriter& out = pass.Out();
  int folderNumber = 0;
  out.BeginManifest();
  out.BeginRoot();
  const LibpffItem mailRoot = OpenFolderItem(*pass.walk->MailRoot(), nullptr, pass);
  int written = WriteFolderContent(*pass.walk->MailRoot(), mailRoot.get(), pass, folderNumber);
  out.EndFolder();
  if (pass.fullCopy) {
    if (pass.walk->Store() != nullptr) {
      out.BeginStore();
      int fileCounter = 0;
      WriteItemProps(pass.walk->Store(), 0, PropOwner::kStore, TargetFor(pass, "s", &fileCounter));
      out.EndStore();
    }
    out.BeginOutside();
    for (const WalkFolder* top : pass.walk->OutsideTops()) {
      if (FolderIsWritten(*top, pass)) written += WriteFolderObject(*top, nullptr, pass, folderNumber);
    }
    out.EndOutside();
  }
  out.EndManifest();
  return written;
}

bool Fail(const std::string& text) {
  SetLastEngineError(text);
  return false;
}


// The environment value when it is set and fits the program's path buffers
// (the same limit as the writer's variables).
std::wstring DumpManifestPath() {
  const char* value = std::getenv(kDumpManifestEnv);
  if (value == nullptr) return {};
  const std::wstring wide = Utf8ToWide(value);
  return wide.size() < kPstWriterPathLimit ? wide : std::wstring();
}

// A chunk's files are made under these names while the writer of the chunk
// before still reads the real ones; the manifest names the real ones.
constexpr wchar_t kStagedManifestFileName[] = L"manifest.next.json";
constexpr wchar_t kStagedAttachmentFolderName[] = L"att.next/";
// The chunk before's attachment folder, moved aside to be deleted by the
// writer thread while the next chunk is made.
constexpr wchar_t kSpentAttachmentFolderName[] = L"att.done/";

// Moves a staged chunk's files to the names its manifest gives them; the
// chunk before's attachment folder goes to `spentFolder` (or is deleted at
// once when it cannot be moved). True when both moves succeeded.
bool PlaceStagedChunk(const std::wstring& stagedManifest, const std::wstring& manifest,
                      const std::wstring& stagedFolder, const std::wstring& folder,
                      const std::wstring& spentFolder) {
  const std::string folderPath = WideToUtf8(StripTrailingSeparators(folder));
  DeleteFolderTree(spentFolder);
  if (std::rename(folderPath.c_str(), WideToUtf8(StripTrailingSeparators(spentFolder)).c_str()) != 0) {
    DeleteFolderTree(folder);
  }
  // The chunk before's manifest goes first: renamed over, the file system
  // would write the new one out to the disk before the rename returns.
  const std::string manifestPath = WideToUtf8(manifest);
  std::remove(manifestPath.c_str());
  return std::rename(WideToUtf8(StripTrailingSeparators(stagedFolder)).c_str(), folderPath.c_str()) == 0 &&
         std::rename(WideToUtf8(stagedManifest).c_str(), manifestPath.c_str()) == 0;
}

// One chunk's writer run and, for a later chunk, the move of its output over
// the output, on a thread of its own, so that the conversion thread can make
// the next chunk's files meanwhile and a run costs about the longer of the
// two rather than their sum. That thread never touches libpff or the filter,
// and its failure comes back as a text: the engine's last error belongs to
// the conversion thread. Waited for on every way out.
class ChunkWriterRun {
 public:
  ChunkWriterRun() = default;
  ~ChunkWriterRun() {
    if (thread_.joinable()) thread_.join();
  }
  ChunkWriterRun(const ChunkWriterRun&) = delete;
  ChunkWriterRun& operator=(const ChunkWriterRun&) = delete;

  // Starts the run of `written` messages; `moveTo` not empty: the request's
  // output is moved over it afterwards; `spent` not empty: that folder is
  // deleted after the run. Only when no run is pending.
  void Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
             const std::wstring& spent = {}) {
    request_ = request;
    moveTo_ = moveTo;
    spent_ = spent;
    written_ = written;
    pending_ = true;
    error_.clear();
    try {
      thread_ = std::thread([this] {
        platform::OnThreadStart();
        Run();
      });
    } catch (const std::system_error&) {
      Run();  // no thread to be had: the run goes before the next chunk
    }
  }

  // Waits for the pending run, if any. False with its error text when it
  // failed; otherwise its messages are added to `total`.
  bool Finish(std::string& error, int32_t& total) {
    if (thread_.joinable()) thread_.join();
    if (!pending_) return true;
    pending_ = false;
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    total += written_;
    return true;
  }

 private:
  void Run() {
    // The chunk before's attachment files are deleted while the writer runs:
    // deleting them afterwards would hold up the next chunk's run.
    std::vector<std::thread> deleter;
    if (!spent_.empty()) {
      deleter = platform::StartThreads(1, [this] { DeleteFolderTree(spent_); });
      if (deleter.empty()) DeleteFolderTree(spent_);  // no thread to be had
    }
    std::string runOutput, runError;
    if (!RunPstWriter(request_, runOutput, runError)) {
      error_ = runError.empty() ? std::string(kConvertWriterFailed) : runError;
    } else if (!moveTo_.empty() && !MoveFileReplacing(request_.output, moveTo_)) {
      error_ = kConvertCannotFinalize;
    }
    for (std::thread& t : deleter) t.join();
  }

  std::thread thread_;
  bool pending_ = false;
  PstWriterRequest request_;
  std::wstring moveTo_;
  std::wstring spent_;
  int32_t written_ = 0;
  std::string error_;
};

bool ConvertOnThisThread(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                         int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter,
                         const ConversionOptions& options) {
  SetLastEngineError({});
  if (source == nullptr || *source == L'\0' || output == nullptr || *output == L'\0') {
    return Fail(kConvertNullPath);
  }
  std::wstring libraryPath;
  std::string loadError;
  if (!LoadLibpff(libraryPath, loadError)) {
    return Fail(loadError.empty() ? std::string(kConvertLibpffNotAvailable) : loadError);
  }
  const LibpffApi& api = GetLibpffApi();
  if (LibpffResult(api.libpff_check_file_signature_wide, source) == 0) return Fail(kConvertBadSignature);

  // The collection of the same run, or the write before this one, may have
  // left the file open (shared_source.h).
  const std::wstring sourcePath(source);
  const SourceIdentity identity = IdentifySource(sourcePath);
  LibpffFile file = TakeSharedSource(sourcePath);
  if (!file.IsOpen()) {
    if (!file.Initialize()) return Fail(kConvertInitializeFailed);
    std::string printed;
    if (!file.Open(source, &printed)) return Fail(printed.empty() ? std::string(kConvertCannotOpen) : printed);
  }
  LibpffItem root = LibpffFetch(api.libpff_file_get_root_folder, file.get());
  if (!root) return Fail(kConvertNoRootFolder);

  // Without a private temporary folder there is nowhere safe for the work
  // files; the empty paths then fail at the manifest.
  const std::wstring tempBase = GetEngineTempBase();
  const std::wstring workFolder = tempBase.empty() ? std::wstring() : tempBase + kWorkFolderName;
  const std::wstring attachmentFolder = workFolder.empty() ? std::wstring() : workFolder + kAttachmentFolderName;
  const std::wstring manifestPath = workFolder.empty() ? std::wstring() : workFolder + kManifestFileName;
  const std::wstring chunkPath = workFolder.empty() ? std::wstring() : workFolder + kChunkOutputFileName;
  const std::wstring stagedFolder = workFolder.empty() ? std::wstring() : workFolder + kStagedAttachmentFolderName;
  const std::wstring stagedManifestPath = workFolder.empty() ? std::wstring() : workFolder + kStagedManifestFileName;
  const std::wstring spentFolder = workFolder.empty() ? std::wstring() : workFolder + kSpentAttachmentFolderName;
  if (!workFolder.empty()) {
    EnsureDirectory(workFolder);
    EnsureDirectory(attachmentFolder);
  }
  // Removes the work files on every way out below.
  struct WorkFolderRemover {
    const std::wstring& path;
    ~WorkFolderRemover() {
      if (!path.empty()) DeleteFolderTree(path);
    }
  } removeWorkFolder{workFolder};

  const uint32_t ansiCodepage = ReadFileAnsiCodepage(file.get());
  MailWalkOptions walkOptions;
  walkOptions.fullCopy = options.fullCopy;
  MailWalk walk(std::move(file), std::move(root), walkOptions);
  // The archive of removed duplicates is the last read of a run's source;
  // any other write keeps the file open for the one that may follow. Parked
  // before the walk frees its items, which need the file open.
  struct ParkOnExit {
    MailWalk& walk;
    const std::wstring& path;
    SourceIdentity identity;
    bool park;
    ~ParkOnExit() {
      if (park) ParkSharedSource(path, identity, walk.TakeFile());
    }
  } parkOnExit{walk, sourcePath, identity, filter == nullptr || filter->target<SkipUnlessRemoved>() == nullptr};
  walk.Scan(nullptr);
  // Helper threads write the messages where the library lets several
  // threads read the file; they end, and free their items, before the file
  // is parked or closed.
  std::optional<MessageJobs> jobs;
  if (const int helpers = options.helpers >= 0 ? options.helpers : HelpersBesideTheWalk();
      helpers > 0 && LibpffReadsConcurrently(walk.File())) {
    jobs.emplace(walk, helpers);
  }
  MessageJobs* const messageJobs = jobs && jobs->Helping() ? &*jobs : nullptr;

  const std::wstring seedPath = seed != nullptr && *seed != L'\0' ? std::wstring(seed) : FindSeedPst();
  const std::wstring writerPath = writer != nullptr && *writer != L'\0' ? std::wstring(writer) : FindPstWriterExe();
  std::string checkError;
  if (!CheckPstWriter(writerPath, seedPath, checkError)) {
    LogEventW(kWriterMissingLogEvent, DescribePstWriterSearch().c_str());
    return Fail(checkError);
  }

  const std::wstring outputPath = NormaliseSlashes(output);
  std::string loopError;
  int32_t total = 0;
  // Destroyed before the work folder is removed: no writer runs on then.
  ChunkWriterRun writerRun;
  for (int chunk = 0, start = 0;; ++chunk) {
    int32_t end = start + kManifestChunkSize;
    if (maxMessages >= 1) end = std::min(end, maxMessages);
    if (!stagedFolder.empty()) {
      DeleteFolderTree(stagedFolder);
      EnsureDirectory(stagedFolder);
    }

    ChunkPass pass;
    pass.walk = &walk;
    pass.attachmentFolder = attachmentFolder;
    pass.fileFolder = stagedFolder;
    pass.maxMessages = maxMessages;
    pass.includeImages = includeImages;
    pass.fullCopy = options.fullCopy;
    pass.emailOnly = options.emailOnly;
    pass.ansiCodepage = ansiCodepage;
    pass.start = start;
    pass.end = end;
    pass.filter = filter;
    pass.jobs = messageJobs;
    int written = 0;
    std::string manifestError;
    std::vector<bool> answers;
    bool makeAgain = false;
    {
      ManifestFile manifest(stagedManifestPath);
      if (!manifest.IsOpen()) {
        manifestError = kConvertCannotCreateManifest;
      } else {
        // Files go to threads of their own, taken as made. Should one fail
        // (a full disk), its attachment's or property's text in the manifest
        // is wrong: the chunk is then made again with every file written
        // and checked in turn, as the manifest needs it.
        ChunkFileWriter files;
        pass.manifest = &manifest;
        pass.files = &files;
        pass.answers = &answers;
        written = WriteManifest(pass);
        if (!files.Finish()) {
          files.RemoveCreated();
          makeAgain = true;
        } else if (!manifest.Close()) {
          manifestError = kConvertCannotWriteManifest;
        }
        pass.files = nullptr;
      }
    }
    if (makeAgain) {
      ChunkPass again = pass;
      again.counter = 0;
      again.files = nullptr;
      again.answers = nullptr;
      again.replay = &answers;
      again.replayed = 0;
      ManifestFile manifest(stagedManifestPath);
      if (!manifest.IsOpen()) {
        manifestError = kConvertCannotCreateManifest;
      } else {
        again.manifest = &manifest;
        written = WriteManifest(again);
        if (!manifest.Close()) manifestError = kConvertCannotWriteManifest;
      }
      pass.counter = again.counter;
    }

    // The chunk before was written meanwhile; it ends first, and its failure
    // is the one reported.
    if (!writerRun.Finish(loopError, total)) break;
    if (!manifestError.empty()) {
      loopError = manifestError;
      break;
    }

    if (chunk == 0) {
      LogEvent(kManifestLogEvent, platform::FormatText("images=%d msgs=%d chunk=%d", includeImages ? 1 : 0,
                                                       pass.counter, kManifestChunkSize)
                                      .c_str());
      if (const std::wstring dump = DumpManifestPath(); !dump.empty()) CopyFileOverwrite(stagedManifestPath, dump);
    }

    if (written > 0) {
      if (!PlaceStagedChunk(stagedManifestPath, manifestPath, stagedFolder, attachmentFolder, spentFolder)) {
        loopError = kConvertCannotWriteManifest;
        break;
      }
      // A later chunk's seed is the output, which the chunk's output replaces
      // anyway: the writer extends it in place rather than copying it whole.
      const PstWriterRequest request{manifestPath, chunk == 0 ? seedPath : outputPath,
                                     chunk == 0 ? outputPath : chunkPath, writerPath, chunk > 0};
      writerRun.Start(request, chunk == 0 ? std::wstring() : outputPath, written, spentFolder);
    }

    if (end >= pass.counter || (maxMessages >= 1 && end >= maxMessages)) break;
    start = end;
  }
  // The last chunk's run; an error ended the loop only with none pending.
  if (loopError.empty()) writerRun.Finish(loopError, total);

  if (!loopError.empty()) return Fail(loopError);
  if (total == 0) return Fail(kConvertNothingToWrite);
  return true;
}

}  // namespace

std::string RemoveImgTags(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    if (html.size() - i >= 4 && html[i] == '<' && (html[i + 1] == 'i' || html[i + 1] == 'I') &&
        (html[i + 2] == 'm' || html[i + 2] == 'M') && (html[i + 3] == 'g' || html[i + 3] == 'G')) {
      const size_t close = html.find('>', i + 4);
      if (close == std::string::npos) break;
      i = close + 1;
      continue;
    }
    out += html[i++];
  }
  return out;
}

ConversionOptions DefaultConversionOptions(const MessageSkipFilter* filter) {
  ConversionOptions options;
  options.fullCopy = FullCopyEnabled();
  options.emailOnly = !options.fullCopy || (filter != nullptr && filter->target<SkipUnlessRemoved>() != nullptr);
  return options;
}

bool ConvertOstToPstWith(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                         int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter,
                         const ConversionOptions& options) {
  // libpff builds its item tree with a search from the root for every item
  // of the archive, and that search runs about twice as slow when the tree
  // lands in a heap that earlier work left full of holes (a duplicate run
  // collects the whole archive first, keeping its result in between). A
  // thread of its own gets a heap of its own from the allocator, so the
  // conversion runs there while the caller waits; everything it allocates
  // is freed before it ends, which leaves that heap clean for the next one.
  // Memory that earlier work freed is handed back first, and what the
  // conversion freed afterwards, so that the two heaps do not add up.
  malloc_trim(0);
  bool converted = false;
  std::string error;
  try {
    std::thread conversion([&] {
      platform::OnThreadStart();
      converted =
          ConvertOnThisThread(source, output, writer, seed, maxMessages, includeImages, filter, options);
      error = GetLastEngineError();
    });
    conversion.join();
    malloc_trim(0);
  } catch (const std::system_error&) {
    // No thread to be had: the conversion runs here, only slower.
    return ConvertOnThisThread(source, output, writer, seed, maxMessages, includeImages, filter, options);
  }
  TakeOverLastEngineError(error);
  return converted;
}

bool ConvertOstToPst(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                     int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter) {
  return ConvertOstToPstWith(source, output, writer, seed, maxMessages, includeImages, filter,
                             DefaultConversionOptions(filter));
}

}  // namespace tovrin
