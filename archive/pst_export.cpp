#include "archive/pst_export.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/codepage_text.h"
#include "archive/engine_log.h"
#include "archive/engine_utils.h"
#include "archive/folder_paths.h"
#include "archive/libpff_api.h"
#include "archive/message_collection.h"
#include "archive/property_readers.h"
#include "archive/pst_writer_launcher.h"
#include "archive/seh_guard.h"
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

constexpr char kNamelessFolder[] = "Folder";
constexpr char kManifestHead[] = "{\"compatibilityMode\":\"Outlook2010RTM\",\"root\":{\"messages\":[";

// The manifest file, written as it is produced. A failed write is remembered
// and reported once at the end.
class ManifestStream {
 public:
  explicit ManifestStream(const std::wstring& path) {
    if (!path.empty()) file_ = std::fopen(WideToUtf8(path).c_str(), "wb");
  }
  ~ManifestStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ManifestStream(const ManifestStream&) = delete;
  ManifestStream& operator=(const ManifestStream&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  void Put(const std::string& text) {
    if (!held_.empty()) {
      held_.back() += text;
    } else if (file_ != nullptr && !text.empty() &&
               std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      failed_ = true;
    }
  }
  // One message is collected apart and only written once it was read whole,
  // so a message that libpff faults on leaves no half object in the manifest.
  // Holds nest (an attached message inside its message); BeginHeld returns
  // the level that EndHeld ends.
  size_t BeginHeld() {
    held_.emplace_back();
    return held_.size() - 1;
  }
  // Ends the hold at `level` and any a fault left open inside it; when
  // `keep`, its text goes on between `prefix` and `suffix`.
  void EndHeld(size_t level, bool keep, const std::string& prefix, const std::string& suffix = {}) {
    if (level >= held_.size()) return;
    std::string text = std::move(held_[level]);
    held_.resize(level);
    if (keep) {
      Put(prefix);
      Put(text);
      Put(suffix);
    }
  }
  // True when every write and the close succeeded.
  bool Close() {
    if (file_ == nullptr) return false;
    const bool ok = !failed_ && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::vector<std::string> held_;
};

// What the first pass learned about the folders it walked whole, so that
// later passes need not fetch and read every item of the source again to
// find the e-mail among them (that reading, not the writing, made a large
// source cost a full walk per chunk). Keyed by identity path.
struct WalkMemo {
  std::map<std::wstring, std::vector<int32_t>> mailIndices;  // e-mail items of a folder, in libpff's order
  std::map<std::wstring, bool> hasMail;                      // FolderHasMail of a folder
};

// What every folder and message of one chunk pass shares.
struct ChunkPass {
  std::wstring attachmentFolder;  // with its trailing '/'
  int32_t counter = 0;            // messages kept so far in the whole source (the running number)
  int32_t maxMessages = 0;        // below 1: all
  bool includeImages = false;
  uint32_t ansiCodepage = kCodepageWindows1252;  // for HTML bodies that name no code page
  int32_t start = 0;              // the chunk's running numbers: start <= number < end
  int32_t end = 0;
  const MessageSkipFilter* filter = nullptr;
  ManifestStream* out = nullptr;
  WalkMemo* memo = nullptr;

  bool LimitReached() const { return maxMessages >= 1 && counter >= maxMessages; }
};

// One recipient as the manifest names it.
struct ManifestRecipient {
  std::string name;
  std::string email;
  const char* type = "to";
};

// The text of one entry of one record set (a recipient row); empty when
// absent or unreadable.
std::string ReadRecordText(libpff_item_t* item, int recordSet, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  size_t size = 0;
  libpff_error_t* error = nullptr;
  const int sized = api.libpff_item_get_entry_value_utf8_string_size(item, recordSet, entryType, &size, 0, &error);
  ReleaseLibpffError(&error);
  if (sized != 1 || size <= 1) return {};
  std::string text(size, '\0');
  const int read = api.libpff_item_get_entry_value_utf8_string(
      item, recordSet, entryType, reinterpret_cast<uint8_t*>(text.data()), size, 0, &error);
  ReleaseLibpffError(&error);
  if (read != 1) return {};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The recipients of a message from its recipient table, in row order: name
// (0x3001), the SMTP address (0x39FE) or else the e-mail address (0x3003),
// and the type (0x0C15; To when unreadable). Rows without name and address
// are dropped. Empty when libpff lacks the table's entry points or the
// message has no readable table.
std::vector<ManifestRecipient> ReadRecipientTable(libpff_item_t* message) {
  const LibpffApi& api = GetLibpffApi();
  std::vector<ManifestRecipient> rows;
  if (api.libpff_message_get_recipients == nullptr || api.libpff_item_get_number_of_record_sets == nullptr ||
      api.libpff_item_get_entry_value_utf8_string_size == nullptr ||
      api.libpff_item_get_entry_value_utf8_string == nullptr) {
    return rows;
  }
  libpff_item_t* table = nullptr;
  libpff_error_t* error = nullptr;
  if (api.libpff_message_get_recipients(message, &table, &error) != 1) table = nullptr;
  ReleaseLibpffError(&error);
  if (table == nullptr) return rows;
  const int count = CountOf(api.libpff_item_get_number_of_record_sets, table);
  for (int set = 0; set < count; ++set) {
    ManifestRecipient row;
    row.name = ReadRecordText(table, set, kEntryDisplayName);
    row.email = ReadRecordText(table, set, kEntrySmtpAddress);
    if (row.email.empty()) row.email = ReadRecordText(table, set, kEntryEmailAddress);
    if (row.name.empty() && row.email.empty()) continue;
    uint32_t type = 1;
    if (api.libpff_item_get_entry_value_32bit != nullptr) {
      uint32_t value = 0;
      if (api.libpff_item_get_entry_value_32bit(table, set, kEntryRecipientType, &value, 0, &error) == 1) {
        type = value & ~kRecipientTypeFlags;
      }
      ReleaseLibpffError(&error);
    }
    row.type = type == kRecipientCc ? "cc" : type == kRecipientBcc ? "bcc" : "to";
    rows.push_back(std::move(row));
  }
  FreeLibpffItem(table);
  return rows;
}

// The display-to text split at ';', each part trimmed of blanks and tabs, empty
// parts dropped: names only, all To. Used only for a message whose recipient
// table gives nobody.
std::vector<ManifestRecipient> SplitDisplayTo(const std::string& displayTo) {
  std::vector<ManifestRecipient> rows;
  size_t begin = 0;
  while (begin <= displayTo.size()) {
    size_t end = displayTo.find(';', begin);
    if (end == std::string::npos) end = displayTo.size();
    const size_t first = displayTo.find_first_not_of(" \t", begin);
    if (first != std::string::npos && first < end) {
      const size_t last = displayTo.find_last_not_of(" \t", end - 1);
      rows.push_back({displayTo.substr(first, last - first + 1), {}, "to"});
    }
    begin = end + 1;
  }
  return rows;
}

std::string Quoted(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

// Copies an attachment's data to `path` block by block, as far as it can be
// read. True when at least one byte was read and every byte read was written
// and the file closed; otherwise the file is removed.
bool StreamAttachmentToFile(libpff_item_t* attachment, uint64_t size, const std::wstring& path) {
  const LibpffApi& api = GetLibpffApi();
  const std::string narrowPath = WideToUtf8(path);
  std::FILE* file = std::fopen(narrowPath.c_str(), "wb");
  if (file == nullptr) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(size, kAttachmentBlockSize)));
  uint64_t total = 0;
  bool writeFailed = false;
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - total, block.size()));
    libpff_error_t* error = nullptr;
    const ssize_t got = api.libpff_attachment_data_read_buffer(attachment, block.data(), want, &error);
    ReleaseLibpffError(&error);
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

void WriteManifestMessage(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix, int depth);

// True for an attachment that holds a message (attach method 5) rather
// than data.
bool IsAttachedMessage(libpff_item_t* attachment) {
  const LibpffApi& api = GetLibpffApi();
  bool isMessage = false;
  libpff_error_t* error = nullptr;
  if (api.libpff_attachment_get_type != nullptr) {
    int type = 0;
    isMessage = api.libpff_attachment_get_type(attachment, &type, &error) == 1 && type == kAttachmentTypeItem;
    ReleaseLibpffError(&error);
  }
  if (!isMessage && api.libpff_item_get_entry_value_32bit != nullptr) {
    uint32_t method = 0;
    isMessage = api.libpff_item_get_entry_value_32bit(attachment, 0, kEntryAttachMethod, &method, 0, &error) == 1 &&
                method == kAttachMethodEmbeddedMessage;
    ReleaseLibpffError(&error);
  }
  return isMessage;
}

// The message an attachment holds; null when libpff cannot open it.
libpff_item_t* OpenAttachedMessage(libpff_item_t* attachment) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_attachment_get_item == nullptr) return nullptr;
  libpff_item_t* item = nullptr;
  libpff_error_t* error = nullptr;
  if (api.libpff_attachment_get_item(attachment, &item, &error) != 1) FreeLibpffItem(item);
  ReleaseLibpffError(&error);
  return item;
}

// The "attachments" member: one file and one entry per readable attachment
// of the message (content-id attachments only with images), and an entry
// holding the message for each attached message. Files are named
// `filePrefix` + "_a%03d.bin" with the attachment's position; an attached
// message's own attachments extend that prefix with its position, so every
// file name of a chunk is unique.
void WriteManifestAttachments(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix,
                              int depth) {
  ManifestStream& out = *pass.out;
  out.Put("\"attachments\":[");
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_message_get_number_of_attachments == nullptr || api.libpff_message_get_attachment == nullptr) {
    out.Put("]");
    return;
  }
  const bool readsData =
      api.libpff_attachment_get_data_size != nullptr && api.libpff_attachment_data_read_buffer != nullptr;
  const int count = CountOf(api.libpff_message_get_number_of_attachments, message);
  bool first = true;
  for (int p = 0; p < count; ++p) {
    libpff_item_t* attachment = FetchOf(api.libpff_message_get_attachment, message, p);
    if (attachment == nullptr) continue;
    const std::string position = filePrefix + platform::FormatText("_a%03d", p + 1);
    // Images shown inline are left out without images; nothing of them is read.
    const std::string contentId = ReadPropertyText(attachment, kEntryAttachContentId);
    if (!pass.includeImages && !contentId.empty()) {
      FreeLibpffItem(attachment);
      continue;
    }
    if (IsAttachedMessage(attachment)) {
      // Its data is the message's own storage, never a file: a message too
      // deep or one libpff cannot open is left out.
      libpff_item_t* attached = depth < kMaxAttachedMessageDepth ? OpenAttachedMessage(attachment) : nullptr;
      if (attached == nullptr) {
        FreeLibpffItem(attachment);
        continue;
      }
      // Held apart like a folder's message: one libpff faults on is left out
      // and its message still written.
      std::string name;
      const size_t level = out.BeginHeld();
      auto step = [&] {
        name = ReadPropertyText(attachment, kEntryAttachLongFilename);
        if (name.empty()) name = ReadPropertyText(attachment, kEntryDisplayName);
        if (name.empty()) name = StripSubjectMarker(ReadPropertyText(attached, kEntrySubject));
        if (name.empty()) name = platform::FormatText("attachment_%03d.bin", p + 1);
        WriteManifestMessage(attached, pass, position, depth + 1);
      };
      const bool read = RunGuardedStep("write_attached_message", step);
      out.EndHeld(level, read, std::string(first ? "" : ",") + "{\"name\":" + Quoted(name) + ",\"message\":", "}");
      first = first && !read;
      FreeLibpffItem(attached);
      FreeLibpffItem(attachment);
      continue;
    }
    uint64_t size = 0;
    libpff_error_t* error = nullptr;
    const int sized = readsData ? api.libpff_attachment_get_data_size(attachment, &size, &error) : 0;
    ReleaseLibpffError(&error);
    if (sized != 1 || size == 0) {
      FreeLibpffItem(attachment);
      continue;
    }
    const std::string name = ReadAttachmentName(attachment, p);
    const std::string mimeType = ReadPropertyText(attachment, kEntryAttachMimeTag);
    const std::wstring file = pass.attachmentFolder + Utf8ToWide(position + ".bin");
    if (StreamAttachmentToFile(attachment, size, file) && IsFileReadable(file)) {
      if (!first) out.Put(",");
      first = false;
      std::string entry = "{\"path\":" + Quoted(WideToUtf8(file)) + ",\"name\":" + Quoted(name);
      if (!contentId.empty()) entry += ",\"cid\":" + Quoted(contentId);
      if (!mimeType.empty()) entry += ",\"mime\":" + Quoted(mimeType);
      out.Put(entry + "}");
    }
    FreeLibpffItem(attachment);
  }
  out.Put("]");
}

// One message object, of a folder (`depth` 0) or attached to a message.
// Bodies are held while their message is written; an attachment never is.
void WriteManifestMessage(libpff_item_t* message, const ChunkPass& pass, const std::string& filePrefix, int depth) {
  const LibpffApi& api = GetLibpffApi();
  const std::string subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  const std::string senderName = ReadPropertyText(message, kEntrySenderName);
  const std::string senderEmail = ReadPropertyText(message, kEntrySenderEmail);
  const std::string displayTo = ReadPropertyText(message, kEntryDisplayTo);

  std::string html = ReadHtmlBodyUtf8(message, pass.ansiCodepage);
  if (!pass.includeImages && !html.empty()) html = RemoveImgTags(html);
  std::string plain;
  if (html.empty()) {
    plain = ReadBodyText(api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body,
                         message);
  }

  uint64_t time = ReadPropertyFiletime(message, kEntryDeliveryTime);
  if (time == 0) time = ReadPropertyFiletime(message, kEntryClientSubmitTime);
  const std::string date = FormatIsoDate(time);

  bool read = true;  // unreadable flags count as read
  if (api.libpff_item_get_entry_value_32bit != nullptr) {
    uint32_t flags = 0;
    libpff_error_t* error = nullptr;
    if (api.libpff_item_get_entry_value_32bit(message, 0, kEntryMessageFlags, &flags, 0, &error) == 1) {
      read = (flags & 1u) != 0;
    }
    ReleaseLibpffError(&error);
  }

  std::vector<ManifestRecipient> recipients = ReadRecipientTable(message);
  if (recipients.empty()) recipients = SplitDisplayTo(displayTo);

  ManifestStream& out = *pass.out;
  out.Put("{\"subject\":" + Quoted(subject));
  if (!html.empty()) {
    out.Put(",\"bodyHtml\":" + Quoted(html));
  } else if (!plain.empty()) {
    out.Put(",\"bodyPlain\":" + Quoted(plain));
  }
  out.Put(",\"from\":{\"name\":" + Quoted(senderName) + ",\"email\":" + Quoted(senderEmail) + "}");
  out.Put(",\"recipients\":[");
  for (size_t i = 0; i < recipients.size(); ++i) {
    const ManifestRecipient& r = recipients[i];
    out.Put(std::string(i == 0 ? "" : ",") + "{\"name\":" + Quoted(r.name) + ",\"email\":" + Quoted(r.email) +
            ",\"type\":\"" + r.type + "\"}");
  }
  out.Put("]");
  if (!date.empty()) out.Put(",\"date\":\"" + date + "\"");  // our own digits: nothing to escape
  out.Put(read ? ",\"read\":true," : ",\"read\":false,");
  WriteManifestAttachments(message, pass, filePrefix, depth);
  out.Put("}");
}

// Writes one e-mail item of `folder` when the filter keeps it: every kept
// item takes the next running number, and only those numbered inside the
// chunk are read and written. `item` is the fetched item, or null when it
// is still to be fetched (then only when it is written).
void WriteKeptMessage(libpff_item_t* folder, libpff_item_t* item, int32_t index, const std::wstring& path,
                      ChunkPass& pass, int& written) {
  if (pass.filter != nullptr && (*pass.filter)(path, index)) return;
  const int32_t number = pass.counter++;
  if (number < pass.start || number >= pass.end) return;
  libpff_item_t* fetched = nullptr;
  if (item == nullptr) {
    fetched = FetchOf(GetLibpffApi().libpff_folder_get_sub_message, folder, index);
    if (fetched == nullptr) return;
    item = fetched;
  }
  auto step = [&] { WriteManifestMessage(item, pass, platform::FormatText("m%05d", number), 0); };
  const size_t level = pass.out->BeginHeld();
  const bool read = RunGuardedStep("write_message", step);
  pass.out->EndHeld(level, read, written > 0 ? "," : "");
  if (read) {
    ++written;
  } else {
    // libpff cannot read this message: it cannot be written either.
    LogEventW(L"write_skip", (L"folder=" + path + L" index=" + std::to_wstring(index)).c_str());
  }
  FreeLibpffItem(fetched);
}

// The message objects of one folder (the array's elements only). Every
// e-mail item the filter keeps takes the next running number; only those
// numbered inside the chunk are written. Returns how many were written.
int WriteFolderMessages(libpff_item_t* folder, const std::wstring& path, ChunkPass& pass) {
  int written = 0;
  if (const auto known = pass.memo->mailIndices.find(path); known != pass.memo->mailIndices.end()) {
    for (const int32_t index : known->second) {
      if (pass.LimitReached()) break;
      WriteKeptMessage(folder, nullptr, index, path, pass, written);
    }
    return written;
  }
  const LibpffApi& api = GetLibpffApi();
  const int count = CountOf(api.libpff_folder_get_number_of_sub_messages, folder);
  std::vector<int32_t> mail;
  int i = 0;
  for (; i < count && !pass.LimitReached(); ++i) {
    libpff_item_t* item = FetchOf(api.libpff_folder_get_sub_message, folder, i);
    if (item == nullptr) continue;
    uint8_t type = 0;
    if (ReadItemType(item, type) && IsEmailItemType(type)) {
      mail.push_back(i);
      WriteKeptMessage(folder, item, i, path, pass, written);
    }
    FreeLibpffItem(item);
  }
  // Only a folder walked to its end is remembered; one cut short by the
  // message limit is walked again when a later pass gets there.
  if (i == count) pass.memo->mailIndices.emplace(path, std::move(mail));
  return written;
}

// FolderHasMail, asked of libpff once per folder in a conversion.
bool FolderHasMailRemembered(libpff_item_t* folder, const std::wstring& path, ChunkPass& pass) {
  const auto known = pass.memo->hasMail.find(path);
  if (known != pass.memo->hasMail.end()) return known->second;
  const bool hasMail = FolderHasMail(folder);
  pass.memo->hasMail.emplace(path, hasMail);
  return hasMail;
}

int WriteSubFolders(libpff_item_t* folder, const std::wstring& path, ChunkPass& pass);

// One folder object (after a comma unless `first`), or nothing when the
// limit is reached or no e-mail lies anywhere below the folder. `path` is the
// folder's identity path; the manifest carries its real name. Returns the
// message objects written in it and below.
int WriteManifestFolder(libpff_item_t* folder, const std::string& name, const std::wstring& path, ChunkPass& pass,
                        bool& first) {
  if (pass.LimitReached() || !FolderHasMailRemembered(folder, path, pass)) return 0;
  if (!first) pass.out->Put(",");
  first = false;
  pass.out->Put("{\"name\":" + Quoted(name.empty() ? kNamelessFolder : name) + ",\"messages\":[");
  int written = WriteFolderMessages(folder, path, pass);
  pass.out->Put("],\"folders\":[");
  written += WriteSubFolders(folder, path, pass);
  pass.out->Put("]}");
  return written;
}

// The folder objects of the sub-folders of `folder` (the array's elements).
// Every sub-folder fetched takes its identity path in libpff's order, mail or
// not, exactly as the collection pass does, so that siblings sharing a name
// get the same distinct paths there and here.
int WriteSubFolders(libpff_item_t* folder, const std::wstring& path, ChunkPass& pass) {
  const LibpffApi& api = GetLibpffApi();
  const int count = CountOf(api.libpff_folder_get_number_of_sub_folders, folder);
  ChildFolderPaths childPaths(path);
  bool first = true;
  int written = 0;
  for (int i = 0; i < count && !pass.LimitReached(); ++i) {
    // Fetched and named under the guard exactly as the collection does, so a
    // folder libpff faults on is skipped in both and the paths stay aligned.
    libpff_item_t* sub = nullptr;
    std::string name;
    auto step = [&] {
      const LibpffApi& a = GetLibpffApi();
      sub = FetchOf(a.libpff_folder_get_sub_folder, folder, i);
      if (sub != nullptr) name = ReadBodyText(a.libpff_folder_get_utf8_name_size, a.libpff_folder_get_utf8_name, sub);
    };
    const bool read = RunGuardedStep("write_sub_folder", step);
    if (!read || sub == nullptr) continue;
    written += WriteManifestFolder(sub, name, childPaths.Next(name), pass, first);
    FreeLibpffItem(sub);
  }
  return written;
}

// The source file as libpff holds it, closed and freed with everything taken
// from it when the object goes.
struct OpenSource {
  libpff_file_t* file = nullptr;
  libpff_item_t* root = nullptr;
  libpff_item_t* descended = nullptr;  // the mail root when it is a sub-folder of the root

  ~OpenSource() {
    const LibpffApi& api = GetLibpffApi();
    FreeLibpffItem(descended);
    FreeLibpffItem(root);
    if (file != nullptr) {
      libpff_error_t* error = nullptr;
      api.libpff_file_close(file, &error);
      ReleaseLibpffError(&error);
      api.libpff_file_free(&file, &error);
      ReleaseLibpffError(&error);
    }
  }
};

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

}  // namespace

std::string JsonEscape(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += platform::FormatText("\\u%04x", b);
        } else {
          out += c;
        }
    }
  }
  return out;
}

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

namespace {

bool ConvertOnThisThread(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                         int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter) {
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
  libpff_error_t* error = nullptr;
  if (api.libpff_check_file_signature_wide != nullptr) {
    const int signature = api.libpff_check_file_signature_wide(source, &error);
    ReleaseLibpffError(&error);
    if (signature == 0) return Fail(kConvertBadSignature);
  }

  OpenSource src;
  if (api.libpff_file_initialize(&src.file, &error) != 1) {
    ReleaseLibpffError(&error);
    src.file = nullptr;
    return Fail(kConvertInitializeFailed);
  }
  if (api.libpff_file_open_wide(src.file, source, api.libpff_get_access_flags_read(), &error) != 1) {
    std::string text;
    if (api.libpff_error_sprint != nullptr && error != nullptr) {
      char buffer[512] = {};
      if (api.libpff_error_sprint(error, buffer, sizeof buffer) > 0) text = buffer;
    }
    ReleaseLibpffError(&error);
    api.libpff_file_free(&src.file, &error);
    ReleaseLibpffError(&error);
    src.file = nullptr;
    return Fail(text.empty() ? std::string(kConvertCannotOpen) : text);
  }
  if (api.libpff_file_get_root_folder(src.file, &src.root, &error) != 1) src.root = nullptr;
  ReleaseLibpffError(&error);
  if (src.root == nullptr) return Fail(kConvertNoRootFolder);

  // Without a private temporary folder there is nowhere safe for the work
  // files; the empty paths then fail at the manifest.
  const std::wstring tempBase = GetEngineTempBase();
  const std::wstring workFolder = tempBase.empty() ? std::wstring() : tempBase + kWorkFolderName;
  const std::wstring attachmentFolder = workFolder.empty() ? std::wstring() : workFolder + kAttachmentFolderName;
  const std::wstring manifestPath = workFolder.empty() ? std::wstring() : workFolder + kManifestFileName;
  const std::wstring chunkPath = workFolder.empty() ? std::wstring() : workFolder + kChunkOutputFileName;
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

  libpff_item_t* const mailRoot = FindMailRootFolder(src.root, src.descended);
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
  WalkMemo memo;
  const uint32_t ansiCodepage = ReadFileAnsiCodepage(src.file);
  for (int chunk = 0, start = 0;; ++chunk) {
    int32_t end = start + kManifestChunkSize;
    if (maxMessages >= 1) end = std::min(end, maxMessages);
    if (!attachmentFolder.empty()) {
      DeleteFolderTree(attachmentFolder);
      EnsureDirectory(attachmentFolder);
    }

    ChunkPass pass;
    pass.attachmentFolder = attachmentFolder;
    pass.maxMessages = maxMessages;
    pass.includeImages = includeImages;
    pass.ansiCodepage = ansiCodepage;
    pass.start = start;
    pass.end = end;
    pass.filter = filter;
    pass.memo = &memo;
    int written = 0;
    {
      ManifestStream stream(manifestPath);
      if (!stream.IsOpen()) {
        loopError = kConvertCannotCreateManifest;
        break;
      }
      pass.out = &stream;
      stream.Put(kManifestHead);
      written += WriteFolderMessages(mailRoot, std::wstring(), pass);
      stream.Put("],\"folders\":[");
      written += WriteSubFolders(mailRoot, std::wstring(), pass);
      stream.Put("]}}");
      if (!stream.Close()) {
        loopError = kConvertCannotWriteManifest;
        break;
      }
    }

    if (chunk == 0) {
      LogEvent(kManifestLogEvent, platform::FormatText("images=%d msgs=%d chunk=%d", includeImages ? 1 : 0,
                                                       pass.counter, kManifestChunkSize)
                                      .c_str());
      if (const std::wstring dump = DumpManifestPath(); !dump.empty()) CopyFileOverwrite(manifestPath, dump);
    }

    if (written > 0) {
      const PstWriterRequest request{manifestPath, chunk == 0 ? seedPath : outputPath,
                                     chunk == 0 ? outputPath : chunkPath, writerPath};
      std::string runOutput, runError;
      if (!RunPstWriter(request, runOutput, runError)) {
        loopError = runError.empty() ? std::string(kConvertWriterFailed) : runError;
        break;
      }
      if (chunk > 0 && !MoveFileReplacing(chunkPath, outputPath)) {
        loopError = kConvertCannotFinalize;
        break;
      }
      total += written;
    }

    if (end >= pass.counter || (maxMessages >= 1 && end >= maxMessages)) break;
    start = end;
  }

  if (!loopError.empty()) return Fail(loopError);
  if (total == 0) return Fail(kConvertNothingToWrite);
  return true;
}

}  // namespace

bool ConvertOstToPst(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                     int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter) {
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
      converted = ConvertOnThisThread(source, output, writer, seed, maxMessages, includeImages, filter);
      error = GetLastEngineError();
    });
    conversion.join();
    malloc_trim(0);
  } catch (const std::system_error&) {
    // No thread to be had: the conversion runs here, only slower.
    return ConvertOnThisThread(source, output, writer, seed, maxMessages, includeImages, filter);
  }
  TakeOverLastEngineError(error);
  return converted;
}

}  // namespace tovrin
