#include "archive/message_collection.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "enginecore/engine_log.h"
#include "archive/internal/full_copy.h"
#include "archive/internal/libpff_handles.h"
#include "archive/internal/mail_walk.h"
#include "archive/internal/shared_source.h"
#include "archive/internal/property_readers.h"
#include "archive/internal/seh_guard.h"
#include "archive/internal/text_hash.h"

namespace tovrin {
namespace {

// The place under which a survived libpff fault while one message is read
// is reported; the walk reports its own.
constexpr char kPlaceMessage[] = "collect_message";

thread_local std::string tLastError;

bool Fail(const std::string& text) {
  SetLastEngineError(text);
  return false;
}

// The lower-cased names of a message's attachments (ReadAttachmentName, the
// names PST writing gives them), sorted bytewise (duplicates kept) and joined
// by '|'. Empty when libpff cannot count or fetch attachments.
std::string AttachmentNamesText(libpff_item_t* message) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_message_get_number_of_attachments == nullptr || api.libpff_message_get_attachment == nullptr) {
    return {};
  }
  const int count = CountOf(api.libpff_message_get_number_of_attachments, message);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const LibpffItem attachment = FetchOf(api.libpff_message_get_attachment, message, i);
    if (attachment) names.push_back(ToLowerText(ReadAttachmentName(attachment.get(), i)));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += '|';
    text += names[i];
  }
  return text;
}

// The bodies of the message being read. They belong to the collection, not
// to the guarded step, so that a fault while a large body is read cannot
// strand it, and they are released after every message, so that no body
// outlives its message.
struct BodyBuffers {
  std::string html;
  std::string plain;
  void Release() {
    std::string().swap(html);
    std::string().swap(plain);
  }
};

// Fills `record` from one e-mail item, in the order the properties are read:
// subject, sender name, sender address, HTML body, plain-text body (only
// without an HTML body), recipients, attachment names, date, size.
void CollectOneMessage(libpff_item_t* message, uint32_t ansiCodepage, CollectedMessage& record, BodyBuffers& bodies) {
  const LibpffApi& api = GetLibpffApi();
  record.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  const std::string senderName = ReadPropertyText(message, kEntrySenderName);
  record.senderAddress = ReadPropertyText(message, kEntrySenderEmail);
  bodies.html = ReadHtmlBodyUtf8(message, ansiCodepage);
  if (bodies.html.empty()) {
    bodies.plain =
        ReadBodyText(api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body, message);
  }
  // With an HTML body the plain-text body is never read, so the HTML text
  // decides the hash; without one the plain text does.
  record.bodyHash = HashBodyText(bodies.html, bodies.plain);
  bodies.Release();
  record.recipientsText = RecipientsKeyText(message);
  record.attachmentNames = AttachmentNamesText(message);
  const uint64_t date = ReadMessageDate(message);
  record.date = static_cast<int64_t>(date);
  record.displayDate = FormatIsoDate(date);
  uint32_t size = 0;
  record.size = Read32(message, kEntryMessageSize, size) ? static_cast<int64_t>(size) : 0;
  record.displaySubject = record.subject;
  record.displaySender = record.senderAddress.empty() ? senderName : record.senderAddress;
}

// Collects while the walk lists the archive: every e-mail item is read as
// it is met, and kept per folder until the walk knows each folder's place
// and identity path.
class Collector {
 public:
  explicit Collector(uint32_t ansiCodepage) : ansiCodepage_(ansiCodepage) {}

  // A fault inside libpff drops this message alone; its item must then not
  // be touched again.
  bool Visit(const WalkFolder& folder, int32_t index, uint8_t type, libpff_item_t* item) {
    if (!IsEmailItemType(type)) return true;
    CollectedMessage record;
    auto step = [&] { CollectOneMessage(item, ansiCodepage_, record, bodies_); };
    const bool read = RunGuardedStep(kPlaceMessage, step);
    bodies_.Release();  // after a fault too: the buffers may hold a body read halfway
    if (!read) return false;
    record.indexInFolder = index;
    // The texts are kept for the whole run, one record per message: none
    // keeps the spare room of the buffer it was read or built in.
    for (std::string* text : {&record.subject, &record.senderAddress, &record.recipientsText,
                              &record.attachmentNames, &record.displaySubject, &record.displaySender,
                              &record.displayDate}) {
      text->shrink_to_fit();
    }
    byFolder_[&folder].push_back(std::move(record));
    return true;
  }

  // The records in walk order: the folders below the mail root, then those
  // outside, each folder's by index.
  void Deliver(const MailWalk& walk, std::vector<CollectedMessage>& out) {
    // Exactly as many as there are: a vector grown by doubling holds up to
    // twice the records of a large archive, and grows while the folders'
    // records are still held as well.
    size_t total = 0;
    for (const auto& entry : byFolder_) total += entry.second.size();
    out.reserve(out.size() + total);
    int32_t counter = 0;
    for (const WalkFolder* folder : walk.FoldersInWalkOrder()) {
      const auto found = byFolder_.find(folder);
      if (found == byFolder_.end()) continue;
      for (CollectedMessage& record : found->second) {
        record.folderPath = folder->path;
        record.runningNumber = counter++;
        out.push_back(std::move(record));
      }
      byFolder_.erase(found);
    }
  }

 private:
  uint32_t ansiCodepage_;
  BodyBuffers bodies_;
  std::map<const WalkFolder*, std::vector<CollectedMessage>> byFolder_;
};

}  // namespace

const char* GetLastEngineError() { return tLastError.c_str(); }

void SetLastEngineError(const std::string& text) {
  tLastError = text;
  if (!text.empty()) LogEvent(kEngineErrorEvent, text.c_str());
}

void TakeOverLastEngineError(const std::string& text) { tLastError = text; }

bool CollectPstMessages(const wchar_t* pstPath, std::vector<CollectedMessage>* out) {
  SetLastEngineError({});
  if (out != nullptr) out->clear();
  if (out == nullptr || pstPath == nullptr || *pstPath == L'\0') return Fail(kCollectNullPath);

  std::wstring loadedPath;
  std::string loadError;
  if (!LoadLibpff(loadedPath, loadError)) return Fail(loadError.empty() ? kCollectLibpffNotAvailable : loadError);

  // The writes of the run read the same file next: they take it over open
  // (shared_source.h) rather than have libpff open it again.
  const std::wstring path(pstPath);
  const SourceIdentity identity = IdentifySource(path);
  LibpffFile file = TakeSharedSource(path);
  if (!file.IsOpen()) {
    if (!file.Initialize()) return Fail(kCollectInitializeFailed);
    // No signature test first: libpff's open refuses what it cannot read.
    if (!file.Open(pstPath)) return Fail(kCollectCannotOpen);
  }
  LibpffItem root = LibpffFetch(GetLibpffApi().libpff_file_get_root_folder, file.get());
  if (!root) return Fail(kCollectNoRootFolder);

  Collector collector(ReadFileAnsiCodepage(file.get()));
  MailWalkOptions options;
  options.fullCopy = FullCopyEnabled();
  {
    MailWalk walk(std::move(file), std::move(root), options);
    walk.Scan([&collector](const WalkFolder& folder, int32_t index, uint8_t type, libpff_item_t* item) {
      return collector.Visit(folder, index, type, item);
    });
    collector.Deliver(walk, *out);
    file = walk.TakeFile();
  }
  ParkSharedSource(path, identity, std::move(file));
  return true;
}

}  // namespace tovrin
