/*
 * Appends one message's recipients, read row by row from libpff's record sets, to list, optionally
 * skipping duplicates. The return is the number of record sets, not the number of rows appended.
 * It is 0 when a needed libpff function, the recipients item or the count cannot be had.
 */
#include "archive/internal/recipient_readers.h"

#include <set>
#include <utility>

#include "archive/internal/libpff_handles.h"
#include "archive/internal/property_readers.h"

namespace tovrin {

int ReadRecipients(libpff_item_t* message, std::vector<emlconv::MimeSourceRecipient>& list, bool deduplicate) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_message_get_recipients == nullptr || api.libpff_item_get_number_of_record_sets == nullptr ||
      api.libpff_item_get_entry_value_utf8_string_size == nullptr ||
      api.libpff_item_get_entry_value_utf8_string == nullptr) {
    return 0;
  }
  libpff_item_t* raw = nullptr;
  if (!LibpffCall(api.libpff_message_get_recipients, message, &raw) || raw == nullptr) return 0;
  const LibpffItem recipients(raw);
  int count = 0;
  if (!LibpffCall(api.libpff_item_get_number_of_record_sets, recipients.get(), &count)) return 0;
  // A zero or negative count is returned as is, with nothing appended.
  if (count <= 0) return count;
  list.reserve(list.size() + static_cast<size_t>(count));
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    emlconv::MimeSourceRecipient row;
    row.name = ReadRecordText(recipients.get(), i, kEntryDisplayName);
    row.addressType = ReadRecordText(recipients.get(), i, kEntryAddressType);
    row.emailAddress = ReadRecordText(recipients.get(), i, kEntryEmailAddress);
    row.smtpAddress = ReadRecordText(recipients.get(), i, kEntrySmtpAddress);
    uint32_t type = 1;
    // An unreadable recipient type falls back to 1.
    if (!Read32(recipients.get(), kEntryRecipientType, type, i)) type = 1;
    row.type = static_cast<int32_t>(type);
    // A row with no name and no address is skipped, yet it is still counted in the returned total.
    if (row.name.empty() && row.emailAddress.empty() && row.smtpAddress.empty()) continue;
    if (deduplicate) {
      // The key joins the type, the lower-cased address type, e-mail address, SMTP address and
      // name, and then the record key bytes, each after a NUL; recipients that differ only in
      // letter case and share a record key therefore count as one.
      std::string key = std::to_string(row.type);
      for (const std::string* part : {&row.addressType, &row.emailAddress, &row.smtpAddress, &row.name}) {
        key += '\0';
        key += ToLowerText(*part);
      }
      key += '\0';
      key += ReadRecordBinary(recipients.get(), i, kEntryRecordKey);
      if (!seen.insert(std::move(key)).second) continue;
    }
    list.push_back(std::move(row));
  }
  return count;
}

}  // namespace tovrin
