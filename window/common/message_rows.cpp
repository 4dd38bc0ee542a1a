/*
 * Turns one archive message's fields into the texts of the list's columns: the sender as name and
 * address, the size scaled to B, KB or MB, and the FILETIME date in local time. Dates use the
 * user's LC_TIME date and time formats. These are read once through a separate locale object and
 * kept for the life of the process. FormatMessageDate also takes the formats as a parameter, so
 * callers can pass fixed ones instead.
 */
#include "window/common/message_rows.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace window {

namespace {

// FILETIME counts 100-nanosecond intervals from 1601; this constant is the Unix epoch on that
// scale. FormatMessageDate divides both values by 10,000,000 to get seconds.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  // The next search starts after the inserted text, so a replacement that contains `what` is not
  // scanned again. For example, "%T" becoming "%H:%M:%S" is not rescanned.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

// Both parts are widened first, so an empty name or address is judged after conversion.
std::wstring FormatSender(const std::string& name, const std::string& address) {
  const std::wstring n = platform::Utf8ToWide(name);
  const std::wstring a = platform::Utf8ToWide(address);
  if (!n.empty() && !a.empty()) return n + L" <" + a + L">";
  if (!a.empty()) return a;
  return n;
}

// The thresholds are powers of 1024. For example, 1023 gives "1023 B", 1536 gives "1.5 KB" and
// 3145728 gives "3.0 MB".
std::wstring FormatMessageSize(uint32_t size) {
  wchar_t buf[64];
  if (size < 1024) {
    std::swprintf(buf, 64, L"%u B", size);
  } else if (size < 1048576) {
    std::swprintf(buf, 64, L"%.1f KB", size / 1024.0);
  } else {
    std::swprintf(buf, 64, L"%.1f MB", size / 1048576.0);
  }
  return buf;
}

std::string TimeFormatWithoutSeconds(const std::string& format, const std::string& ampmFormat) {
  std::string f = ReplaceAll(format, "%T", "%H:%M:%S");
  // When the locale has no AM/PM format, "%r" becomes the 12-hour form with seconds, and the loop
  // below then removes those seconds.
  f = ReplaceAll(f, "%r", ampmFormat.empty() ? "%I:%M:%S %p" : ampmFormat);
  // The seconds go with the separator in front of them.
  for (size_t at = f.find("%S"); at != std::string::npos; at = f.find("%S")) {
    // For example, "%H:%M:%S" finds "%S" at 6 and steps back over ':' to 5, then erases 5..7 to
    // leave "%H:%M". "%I:%M:%S %p" becomes "%I:%M %p".
    size_t from = at;
    while (from > 0 && (f[from - 1] == ':' || f[from - 1] == '.')) --from;
    f.erase(from, at + 2 - from);
  }
  return f;
}

const DateFormats& UserDateFormats() {
  // The function-local static is built once, even when several threads call at the same time.
  static const DateFormats formats = [] {
    DateFormats f;
    // The user's own settings, whatever the program's global locale is.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    // When the user's locale cannot be built, the "C" locale is used. If that fails too, both
    // formats stay empty: dates fall back to the numeric form and no time is shown.
    if (loc == static_cast<locale_t>(nullptr)) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
      // The strings nl_langinfo_l returns belong to `loc`, so they are copied into std::string
      // before freelocale.
      f.date = nl_langinfo_l(D_FMT, loc);
      f.time = TimeFormatWithoutSeconds(nl_langinfo_l(T_FMT, loc), nl_langinfo_l(T_FMT_AMPM, loc));
      freelocale(loc);
    }
    return f;
  }();
  return formats;
}

std::wstring FormatMessageDate(uint64_t filetime, const DateFormats& formats) {
  // A zero FILETIME means the message has no date.
  if (filetime == 0) return {};
  const int64_t seconds = static_cast<int64_t>(filetime / 10000000ULL) - static_cast<int64_t>(kUnixEpochAsFiletime / 10000000ULL);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fails for a time_t the platform cannot convert, and the column is then left empty.
  if (localtime_r(&t, &local) == nullptr) return {};
  char date[128] = {};
  size_t n = 0;
  if (!formats.date.empty()) n = std::strftime(date, sizeof date, formats.date.c_str(), &local);
  // strftime returns 0 when the format gives no text or the text does not fit in 128 bytes.
  if (n == 0) {
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  std::string text = date;
  char time[64] = {};
  // The time is appended only when it formats to something, so a date-only row has no trailing
  // space.
  if (!formats.time.empty() && std::strftime(time, sizeof time, formats.time.c_str(), &local) > 0) {
    text += " ";
    text += time;
  }
  return platform::Utf8ToWide(text);
}

std::wstring MessageColumnText(const tovrin::PstMessageInfo& row, int column) {
  switch (column) {
    case kColSubject:
      return platform::Utf8ToWide(row.subject);
    case kColFrom:
      return FormatSender(row.senderName, row.senderEmail);
    case kColTo:
      return platform::Utf8ToWide(row.displayTo);
    case kColDate:
      return FormatMessageDate(row.date);
    case kColSize:
      return FormatMessageSize(row.size);
    // Any other column number, kColumnCount included, has no text.
    default:
      return {};
  }
}

}  // namespace window
