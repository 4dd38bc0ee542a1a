/*
 * Loads an .eml file into the mail kit in up to three attempts (as read, repaired, stripped),
 * resetting the message between them. It also builds the display texts for senders, subject and
 * date. Parsing takes a shared text because the message keeps the text it parsed, and ParseEml
 * marks a message with no Date header so that FormatMessageDate gives "". The display functions
 * catch exceptions and return an empty text.
 */
#include "emlconv/eml_load.h"

#include <chrono>
#include <cstdio>

#include "emlconv/eml_repair.h"
#include "emlconv/encoded_words.h"
#include "emlconv/text_decoders.h"
#include "enginecore/whole_files.h"
#include "platform/text.h"

namespace emlconv {
namespace {

// Assigning a fresh message drops every trace of a failed parse before the next attempt.
void ResetMessage(MailMessage& message) { message = MailMessage(); }

}  // namespace

bool LoadEml(const std::wstring& path, MailMessage& message, std::string& error) {
  // Shared so that a successful parse keeps the file's text without copying it.
  auto text = std::make_shared<std::string>();
  if (!tovrin::ReadFileToString(path, *text)) {
    error = kCannotReadEml;
    return false;
  }
  if (text->empty()) {
    error = kEmptyEml;
    return false;
  }
  if (ParseEml(text, message, error)) return true;
  // Saved because later attempts overwrite `error`; the reason reported is the one about the file
  // as it is.
  const std::string firstError = error;
  ResetMessage(message);

  auto mended = std::make_shared<std::string>();
  if (RepairEml(*text, *mended) && ParseEml(mended, message, error)) return true;
  ResetMessage(message);
  // A fresh string, so the strip writes into an empty one; StripEml works on the original text,
  // not the repaired one.
  mended = std::make_shared<std::string>();
  if (StripEml(*text, *mended) && ParseEml(mended, message, error)) return true;
  ResetMessage(message);
  error = firstError + kMendingFailed;
  return false;
}

// Scans header lines up to the first empty one. Example: "Subject: x\r\nDATE: y\r\n\r\n" gives
// true; "Date : y", or a Date line after the empty line, gives false.
bool HasDateHeader(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // The carriage return is dropped only when a line feed follows, so "\r\n\r\n" ends the header
    // at the empty line.
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.size() >= 5 && StartsWithNoCase(line, "date:")) return true;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

bool ParseEml(std::shared_ptr<const std::string> text, MailMessage& message, std::string& error) {
  try {
    message.SetLineLimit(kUnlimitedLines);
    // Read before the move below, which leaves `text` empty.
    const bool dated = HasDateHeader(*text);
    message.Parse(std::move(text));
    // Without a Date header the message gets not-a-date-time, so FormatMessageDate gives "".
    if (!dated) message.SetDate(MailDate::NotADateTime());
    error.clear();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = kUnknownParseError;
  }
  return false;
}

bool ParseEml(std::string_view text, MailMessage& message, std::string& error) {
  return ParseEml(std::make_shared<const std::string>(text), message, error);
}

std::string FormatMailboxText(const MailAddressEntry& entry) {
  // Decoded once, when the header was read: a name whose decoded text looks
  // like an encoded word is shown as it is.
  const std::string& name = entry.displayName;
  if (entry.emptyGroup) return name + ": ;";
  // The placeholder sender counts as no address: a name "Ann" with the placeholder gives "Ann".
  const std::string address = entry.address == kPlaceholderSender ? std::string() : entry.address;
  if (!name.empty() && !address.empty()) return name + " <" + address + ">";
  if (!name.empty()) return name;
  if (!address.empty()) return "<" + address + ">";
  return {};
}

std::string FormatSenderText(const MailAddressList& list) {
  std::string text;
  for (const MailAddressEntry& entry : list.entries) {
    if (!text.empty()) text += ", ";
    text += FormatMailboxText(entry);
  }
  return text;
}

std::string FormatMessageDate(const MailMessage& message) {
  try {
    const MailDate& date = message.Date();
    if (!date.isDateTime) return {};
    using namespace std::chrono;
    // Local wall time is the UTC seconds plus the offset; floor to days keeps times before 1970 on
    // the right day. Example: offsetMinutes -90 gives -5400 seconds, printed as "-0130".
    const int64_t offsetSeconds = int64_t{date.offsetMinutes} * 60;
    const sys_seconds local{seconds{date.unixSeconds + offsetSeconds}};
    const sys_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{local - day};
    // c_encoding numbers Sunday as 0, matching kDays.
    const unsigned dayOfWeek = weekday{day}.c_encoding();
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const unsigned month = static_cast<unsigned>(ymd.month());
    // Guards both table indices before they are used.
    if (dayOfWeek > 6 || month < 1 || month > 12) return {};
    int64_t offset = offsetSeconds;
    char sign = '+';
    if (offset < 0) {
      sign = '-';
      offset = -offset;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[dayOfWeek],
                  static_cast<int>(static_cast<unsigned>(ymd.day())), kMonths[month - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()), sign,
                  static_cast<int>(offset / 3600), static_cast<int>(offset % 3600 / 60));
    return buffer;
  } catch (...) {
    return {};
  }
}

std::string GetSubjectText(const MailMessage& message) {
  return DecodeRawHeaderText(message.Subject());
}

bool GetSenderTextW(const MailMessage& message, std::wstring& out) {
  try {
    out = platform::Utf8ToWide(FormatSenderText(message.From()));
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

bool GetSubjectTextW(const MailMessage& message, std::wstring& out) {
  try {
    out = platform::Utf8ToWide(GetSubjectText(message));
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

}  // namespace emlconv
