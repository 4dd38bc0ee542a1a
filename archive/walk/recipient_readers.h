// The recipient rows of a message, as the message-source reader needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/source/archive_source.h"
#include "emlconv/mime_source.h"

namespace tovrin {

inline constexpr uint32_t kEntryRecipientType = 0x0C15;
inline constexpr uint32_t kEntryRecordKey = 0x0FF9;
inline constexpr uint32_t kEntryDisplayName = 0x3001;
inline constexpr uint32_t kEntryAddressType = 0x3002;
inline constexpr uint32_t kEntryEmailAddress = 0x3003;
inline constexpr uint32_t kEntrySmtpAddress = 0x39FE;

// Appends the message's recipient rows in record-set order: display name,
// address type, e-mail and SMTP address, type (1 when unreadable). A row
// without name and addresses is dropped; with `deduplicate`, so is a row
// equal in type, addresses, name (any ASCII case) and record key to an
// earlier one. Returns the number of record sets (0 when the recipients
// cannot be reached).
int ReadRecipients(SourceItem& message, std::vector<emlconv::MimeSourceRecipient>& list, bool deduplicate);

}  // namespace tovrin
