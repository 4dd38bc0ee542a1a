// What the engine's readers share beside the source's items: the entry
// types they ask for, the e-mail item types, and the pure text helpers
// (subject marker, recipients key, lower-casing, ISO dates). The readers
// over items are in source_readers.h.
#pragma once

#include <cstdint>
#include <string>

#include "archive/source/archive_source.h"

namespace tovrin {

// Entry types (MAPI property identifiers) the readers' users ask for.
inline constexpr uint32_t kEntryMessageClass = 0x001A;
inline constexpr uint32_t kEntrySubject = 0x0037;
inline constexpr uint32_t kEntryClientSubmitTime = 0x0039;
inline constexpr uint32_t kEntrySenderName = 0x0C1A;
inline constexpr uint32_t kEntrySenderEmail = 0x0C1F;
inline constexpr uint32_t kEntryDisplayTo = 0x0E04;
inline constexpr uint32_t kEntryDeliveryTime = 0x0E06;
inline constexpr uint32_t kEntryMessageFlags = 0x0E07;
inline constexpr uint32_t kEntryMessageSize = 0x0E08;
inline constexpr uint32_t kEntryAttachShortFilename = 0x3704;
inline constexpr uint32_t kEntryAttachLongFilename = 0x3707;
inline constexpr uint32_t kEntryAttachMimeTag = 0x370E;
inline constexpr uint32_t kEntryAttachContentId = 0x3712;
inline constexpr uint32_t kEntryAttachDisplayName = 0x3001;
inline constexpr uint32_t kEntryInternetCodepage = 0x3FDE;
inline constexpr uint32_t kEntryMessageCodepage = 0x3FFD;

// True for the two e-mail item types (plain and S/MIME).
inline bool IsEmailItemType(uint8_t type) { return type == kSourceTypeEmail || type == kSourceTypeEmailSmime; }

// Removes the two-byte prefix (0x01 and the byte after it) that marks a
// subject with a normalised prefix; a text of one byte or without it is
// returned unchanged.
std::string StripSubjectMarker(std::string subject);

// The recipients key of a message from its display-to text: the parts
// between ';' trimmed of blank, tab, CR and LF, empty ones dropped,
// lower-cased (ASCII only), sorted bytewise and joined by ';'. Empty when
// there is no part.
std::string RecipientsKeyFromDisplayTo(const std::string& displayTo);

// ASCII lower-casing byte by byte; bytes from 0x80 stay.
std::string ToLowerText(std::string text);

// "2020-01-02T03:04:05Z" (UTC, milliseconds dropped); empty for 0 or a time
// that cannot be converted.
std::string FormatIsoDate(uint64_t filetime);

}  // namespace tovrin
