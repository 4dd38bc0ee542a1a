// The texts of one message row in the message list: subject, sender,
// recipients, date in the user's short format and a readable size.
#pragma once

#include <cstdint>
#include <string>

#include "archive/pst_archive.h"

namespace window {

enum MessageColumn : int { kColSubject = 0, kColFrom, kColTo, kColDate, kColSize, kColumnCount };

// Name and address as "name <address>", the address alone, or the name.
std::wstring FormatSender(const std::string& name, const std::string& address);

// "%u B" below 1 KB, "%.1f KB" below 1 MB, else "%.1f MB".
std::wstring FormatMessageSize(uint32_t size);

// The user's short date and time formats (strftime style), read once from the
// user's LC_TIME; the time format without its seconds.
struct DateFormats {
  std::string date;
  std::string time;
};
const DateFormats& UserDateFormats();
// Drops the seconds from a strftime time format ("%H:%M:%S" -> "%H:%M";
// %T and %r are spelled out first).
std::string TimeFormatWithoutSeconds(const std::string& format, const std::string& ampmFormat);

// The FILETIME in local time as "<date> <time>"; empty for 0 or a time that
// cannot be converted. A date format that gives nothing falls back to
// "%04d-%02d-%02d".
std::wstring FormatMessageDate(uint64_t filetime, const DateFormats& formats);
inline std::wstring FormatMessageDate(uint64_t filetime) { return FormatMessageDate(filetime, UserDateFormats()); }

// The text of one column for the row.
std::wstring MessageColumnText(const tovrin::PstMessageInfo& row, int column);

}  // namespace window
