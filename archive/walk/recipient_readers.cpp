/*
 * Reads a message's recipients table row by row into MIME recipient entries appended to the
 * caller's list, dropping repeated rows on request.
 */
#include "archive/walk/recipient_readers.h"

#include <set>
#include <utility>

#include "archive/walk/source_readers.h"

namespace tovrin {

int ReadRecipients(SourceItem& message, std::vector<emlconv::MimeSourceRecipient>& list, bool deduplicate) {
  SourceItemPtr held;
  // When there is no table, or the table does not read, the result is 0 and the list is left as it
  // was.
  if (message.Recipients(held) != Got::kValue || !held) return 0;
  SourceItem& recipients = *held;
  int count = 0;
  if (recipients.RecordSetCount(count) != Got::kValue) return 0;
  if (count <= 0) return count;
  list.reserve(list.size() + static_cast<size_t>(count));
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    emlconv::MimeSourceRecipient row;
    row.name = ReadRecordText(recipients, i, kEntryDisplayName);
    row.addressType = ReadRecordText(recipients, i, kEntryAddressType);
    row.emailAddress = ReadRecordText(recipients, i, kEntryEmailAddress);
    row.smtpAddress = ReadRecordText(recipients, i, kEntrySmtpAddress);
    uint32_t type = 1;
    if (!Read32(recipients, kEntryRecipientType, type, i)) type = 1;
    row.type = static_cast<int32_t>(type);
    // Rows with no name and no address are skipped but still counted: the result is the table's
    // row count, not the number of rows appended.
    if (row.name.empty() && row.emailAddress.empty() && row.smtpAddress.empty()) continue;
    if (deduplicate) {
      // NUL separators keep the fields apart, so "ab"+"c" and "a"+"bc" differ. `seen` lives for
      // this call only, so only repeats within this table are dropped.
      std::string key = std::to_string(row.type);
      for (const std::string* part : {&row.addressType, &row.emailAddress, &row.smtpAddress, &row.name}) {
        key += '\0';
        key += ToLowerText(*part);
      }
      key += '\0';
      key += ReadRecordBinary(recipients, i, kEntryRecordKey);
      if (!seen.insert(std::move(key)).second) continue;
    }
    list.push_back(std::move(row));
  }
  return count;
}

}  // namespace tovrin
