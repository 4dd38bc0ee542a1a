// One e-mail message gathered for the duplicate search: the values its keys are
// built from, the values the duplicate report shows, and its identity.
#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// A message is identified by (folderPath, indexInFolder) everywhere: in the
// collection, in the duplicate groups and in the skip filter of PST writing.
struct CollectedMessage {
  std::wstring folderPath;    // below the mail root, names joined by '\'; empty for the mail root
  int32_t indexInFolder = 0;  // position among all sub-messages of the folder (libpff's numbering)
  int32_t runningNumber = 0;  // 0-based order of collection, equal to the position in the result
  std::string subject;        // UTF-8, subject marker stripped
  std::string senderAddress;  // UTF-8, as read
  std::string recipientsText; // display-to recipients trimmed, lower-cased, sorted, joined by ';'
  std::string attachmentNames;  // lower-cased attachment names (ReadAttachmentName), sorted, joined by '|'
  uint64_t bodyHash = 0;      // HashBodyText of the bodies; the body itself is never kept
  int64_t date = 0;           // FILETIME: delivery time, else submit time, else 0
  int64_t size = 0;           // message size property; 0 when unreadable
  std::string displaySubject;
  std::string displaySender;  // the sender address, or the sender name when the address is empty
  std::string displayDate;    // ISO date text; empty when the date is 0
};

}  // namespace tovrin
