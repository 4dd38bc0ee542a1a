/*
 * Reads a message's recipients as rows in one of two ways. From libpff's recipient table it gives
 * one row per record set, with name, address and To, Cc or Bcc kind. From the display-to text
 * split at ';' it gives name-only To rows whose record set is -1.
 */
#include "archive/internal/manifest_recipients.h"

#include <cstdint>
#include <utility>

#include "archive/internal/libpff_api.h"
#include "archive/internal/property_readers.h"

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

// `table` receives the recipients item and keeps owning it after return, so the caller decides
// when it is freed; no rows come back when an entry point is missing or there is no recipients
// item.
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
    // Unless `keepEveryRow`, a row with neither name nor address is dropped, so `recordSet` then
    // need not equal the row's position.
    if (row.name.empty() && row.email.empty() && !keepEveryRow) continue;
    uint32_t type = 1;
    // An unreadable type stays 1, a To; flag bits are masked off first, so 0x80000003 becomes 3, a
    // Bcc.
    if (Read32(table.get(), kEntryRecipientType, type, set)) type &= ~kRecipientTypeFlags;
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
  // `<=` lets the part after a last ';' be examined too: "a; b" gives rows "a" and "b", while an
  // empty text, blank parts or a trailing ';' add no row.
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

}  // namespace tovrin
