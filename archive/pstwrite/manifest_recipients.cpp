/*
 * Builds the recipient rows of a message's manifest object. ReadRecipientTable reads each record
 * set of the message's recipient table for a name, an address and a type. SplitDisplayTo turns a
 * display-to text into name-only To rows whose recordSet is -1.
 */
#include "archive/pstwrite/manifest_recipients.h"

#include <cstdint>
#include <utility>

#include "archive/walk/source_readers.h"

namespace tovrin {
namespace {

// Entry types of a recipient table row.
constexpr uint32_t kEntryRecipientType = 0x0C15;
constexpr uint32_t kEntryDisplayName = 0x3001;
constexpr uint32_t kEntryEmailAddress = 0x3003;
constexpr uint32_t kEntrySmtpAddress = 0x39FE;

// Recipient types of entry 0x0C15; the flags above the type (resent, already
// submitted) are not part of it.
constexpr uint32_t kRecipientCc = 2;
constexpr uint32_t kRecipientBcc = 3;
constexpr uint32_t kRecipientTypeFlags = 0x90000000u;

}  // namespace

std::vector<RecipientRow> ReadRecipientTable(SourceItem& message, bool keepEveryRow, SourceItemPtr& table) {
  std::vector<RecipientRow> rows;
  // Any result but kValue clears `table`, so the null test below is the one check for a readable
  // table and the caller never keeps a table from a failed read.
  if (message.Recipients(table) != Got::kValue) table.reset();
  if (!table) return rows;
  int count = 0;
  // An unreadable count counts as 0: the result is empty while the table stays open.
  if (table->RecordSetCount(count) != Got::kValue) count = 0;
  for (int set = 0; set < count; ++set) {
    RecipientRow row;
    row.recordSet = set;
    row.name = ReadRecordText(*table, set, kEntryDisplayName);
    row.email = ReadRecordText(*table, set, kEntrySmtpAddress);
    if (row.email.empty()) row.email = ReadRecordText(*table, set, kEntryEmailAddress);
    if (row.name.empty() && row.email.empty() && !keepEveryRow) continue;
    // Starting at 1 makes an unreadable type a To. A read type loses its flag bits, e.g.
    // 0x90000002 becomes 2, a Cc.
    uint32_t type = 1;
    if (Read32(*table, kEntryRecipientType, type, set)) type &= ~kRecipientTypeFlags;
    row.type = type == kRecipientCc    ? ManifestRecipientType::kCc
               : type == kRecipientBcc ? ManifestRecipientType::kBcc
                                       : ManifestRecipientType::kTo;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<RecipientRow> SplitDisplayTo(const std::string& displayTo) {
  std::vector<RecipientRow> rows;
  size_t begin = 0;
  // The `<=` lets the part after the last ';' be looked at. An empty text passes once and yields
  // nothing.
  while (begin <= displayTo.size()) {
    size_t end = displayTo.find(';', begin);
    if (end == std::string::npos) end = displayTo.size();
    const size_t first = displayTo.find_first_not_of(" \t", begin);
    // The part is kept only when it holds a character other than a blank or tab. For "a; ;b" the
    // middle part's first such character is the ';' at its end, so the rows are "a" and "b".
    if (first != std::string::npos && first < end) {
      const size_t last = displayTo.find_last_not_of(" \t", end - 1);
      rows.push_back({-1, displayTo.substr(first, last - first + 1), {}, ManifestRecipientType::kTo});
    }
    // When no ';' was left, `end` is the size, so `begin` passes it and the loop stops.
    begin = end + 1;
  }
  return rows;
}

}  // namespace tovrin
