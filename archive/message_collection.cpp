#include "archive/message_collection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "archive/engine_log.h"
#include "archive/folder_paths.h"
#include "archive/libpff_api.h"
#include "archive/property_readers.h"
#include "archive/seh_guard.h"
#include "archive/text_hash.h"

namespace tovrin {
namespace {

// Places under which a survived libpff fault is reported.
constexpr char kPlaceMailRoot[] = "collect_mail_root";
constexpr char kPlaceFolderTest[] = "collect_folder";
constexpr char kPlaceFolderCount[] = "collect_count";
constexpr char kPlaceSubFolder[] = "collect_sub_folder";
constexpr char kPlaceMessage[] = "collect_message";

// The 32-bit message size property (record set 0).
constexpr uint32_t kEntryMessageSize = 0x0E08;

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
  if (count <= 0) return {};
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    libpff_item_t* attachment = FetchOf(api.libpff_message_get_attachment, message, i);
    if (attachment == nullptr) continue;
    names.push_back(ToLowerText(ReadAttachmentName(attachment, i)));
    FreeLibpffItem(attachment);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += '|';
    text += names[i];
  }
  return text;
}

// The message size property, zero-extended; 0 when it cannot be read.
int64_t MessageSize(libpff_item_t* message) {
  uint32_t size = 0;
  libpff_error_t* error = nullptr;
  if (GetLibpffApi().libpff_item_get_entry_value_32bit(message, 0, kEntryMessageSize, &size, 0, &error) != 1) {
    size = 0;
  }
  ReleaseLibpffError(&error);
  return static_cast<int64_t>(size);
}

// The bodies of the message being read. They belong to the walk, not to the
// guarded step, so that a fault while a large body is read cannot strand it,
// and they are released after every message, so that no body outlives its
// message.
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
// without an HTML body), recipients, attachment names, delivery time (else
// submit time), size.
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
  uint64_t date = ReadPropertyFiletime(message, kEntryDeliveryTime);
  if (date == 0) date = ReadPropertyFiletime(message, kEntryClientSubmitTime);
  record.date = static_cast<int64_t>(date);
  record.displayDate = FormatIsoDate(date);
  record.size = MessageSize(message);
  record.displaySubject = record.subject;
  record.displaySender = record.senderAddress.empty() ? senderName : record.senderAddress;
}

struct Walk {
  std::vector<CollectedMessage>* out = nullptr;
  int32_t counter = 0;
  uint32_t ansiCodepage = 0;  // for HTML bodies that name no code page
  BodyBuffers bodies;
};

// Reads sub-message `index` of `folder`: fetches it, and when it is an e-mail
// item fills `record`. True when a record was filled. A fault inside libpff
// drops this message alone; its item may then stay unreleased.
bool ReadSubMessage(libpff_item_t* folder, int index, uint32_t ansiCodepage, CollectedMessage& record,
                    BodyBuffers& bodies) {
  struct Step {
    libpff_item_t* folder;
    int index;
    uint32_t ansiCodepage;
    CollectedMessage* record;
    BodyBuffers* bodies;
    bool filled = false;
    void operator()() {
      const LibpffApi& api = GetLibpffApi();
      libpff_item_t* message = FetchOf(api.libpff_folder_get_sub_message, folder, index);
      if (message == nullptr) return;
      uint8_t type = 0;
      if (ReadItemType(message, type) && IsEmailItemType(type)) {
        CollectOneMessage(message, ansiCodepage, *record, *bodies);
        filled = true;
      }
      FreeLibpffItem(message);
    }
  } step{folder, index, ansiCodepage, &record, &bodies, false};
  const bool completed = RunGuardedStep(kPlaceMessage, step);
  bodies.Release();  // after a fault too: the buffers may hold a body read halfway
  return completed && step.filled;
}

void CollectFolderMessages(libpff_item_t* folder, const std::wstring& path, Walk& walk) {
  // A subtree without any e-mail is only walked by this test. A fault inside
  // it leaves the subtree unread, as if it held no mail.
  struct HasMail {
    libpff_item_t* folder;
    bool result = false;
    void operator()() { result = FolderHasMail(folder); }
  } hasMail{folder, false};
  if (!RunGuardedStep(kPlaceFolderTest, hasMail) || !hasMail.result) return;

  struct Counts {
    libpff_item_t* folder;
    int messages = 0;
    int folders = 0;
    void operator()() {
      const LibpffApi& a = GetLibpffApi();
      messages = CountOf(a.libpff_folder_get_number_of_sub_messages, folder);
      folders = CountOf(a.libpff_folder_get_number_of_sub_folders, folder);
    }
  } counts{folder, 0, 0};
  if (!RunGuardedStep(kPlaceFolderCount, counts)) return;

  for (int i = 0; i < counts.messages; ++i) {
    CollectedMessage record;
    if (!ReadSubMessage(folder, i, walk.ansiCodepage, record, walk.bodies)) continue;
    record.folderPath = path;
    record.indexInFolder = i;
    record.runningNumber = walk.counter++;
    walk.out->push_back(std::move(record));
  }

  // Every sub-folder fetched asks for its path, in libpff's order, whether
  // or not it holds mail: PST writing asks in the same order, so a repeated
  // sibling name gets the same distinct path in both.
  ChildFolderPaths childPaths(path);
  for (int i = 0; i < counts.folders; ++i) {
    struct SubFolder {
      libpff_item_t* folder;
      int index;
      libpff_item_t* sub = nullptr;
      std::string name;
      void operator()() {
        const LibpffApi& a = GetLibpffApi();
        sub = FetchOf(a.libpff_folder_get_sub_folder, folder, index);
        if (sub != nullptr) {
          name = ReadBodyText(a.libpff_folder_get_utf8_name_size, a.libpff_folder_get_utf8_name, sub);
        }
      }
    } step{folder, i, nullptr, {}};
    if (!RunGuardedStep(kPlaceSubFolder, step) || step.sub == nullptr) continue;
    CollectFolderMessages(step.sub, childPaths.Next(step.name), walk);
    FreeLibpffItem(step.sub);
  }
}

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

  const LibpffApi& api = GetLibpffApi();
  libpff_file_t* file = nullptr;
  libpff_error_t* error = nullptr;
  const int initialized = api.libpff_file_initialize(&file, &error);
  ReleaseLibpffError(&error);
  if (initialized != 1 || file == nullptr) return Fail(kCollectInitializeFailed);

  const auto freeFile = [&api, &file] {
    libpff_error_t* err = nullptr;
    api.libpff_file_free(&file, &err);
    ReleaseLibpffError(&err);
  };
  const auto closeAndFreeFile = [&api, &file, &freeFile] {
    libpff_error_t* err = nullptr;
    api.libpff_file_close(file, &err);
    ReleaseLibpffError(&err);
    freeFile();
  };

  // No signature test first: libpff's open refuses what it cannot read.
  const int opened = api.libpff_file_open_wide(file, pstPath, api.libpff_get_access_flags_read(), &error);
  ReleaseLibpffError(&error);
  if (opened != 1) {
    freeFile();
    return Fail(kCollectCannotOpen);
  }

  libpff_item_t* root = nullptr;
  const int rooted = api.libpff_file_get_root_folder(file, &root, &error);
  ReleaseLibpffError(&error);
  if (rooted != 1 || root == nullptr) {
    FreeLibpffItem(root);
    closeAndFreeFile();
    return Fail(kCollectNoRootFolder);
  }

  // A fault while the mail root is sought leaves the root as the mail root.
  struct MailRoot {
    libpff_item_t* root;
    libpff_item_t* descended = nullptr;
    libpff_item_t* found = nullptr;
    void operator()() { found = FindMailRootFolder(root, descended); }
  } mailRoot{root, nullptr, nullptr};
  if (!RunGuardedStep(kPlaceMailRoot, mailRoot)) {
    mailRoot.found = root;
    mailRoot.descended = nullptr;
  }
  Walk walk;
  walk.out = out;
  walk.ansiCodepage = ReadFileAnsiCodepage(file);
  CollectFolderMessages(mailRoot.found, std::wstring(), walk);

  FreeLibpffItem(mailRoot.descended);
  FreeLibpffItem(root);
  closeAndFreeFile();
  return true;
}

}  // namespace tovrin
