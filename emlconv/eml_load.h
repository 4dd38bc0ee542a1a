// Reading an .eml file into the mail kit, tolerant of what the kit refuses:
// the text is parsed as it is, then repaired, then stripped to its essential
// headers. Beside it, the display texts of a parsed message: senders,
// subject and date. None of the display functions fails outward.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "emlconv/mail_kit.h"

namespace emlconv {

inline constexpr char kCannotReadEml[] = "Cannot read EML file.";
inline constexpr char kEmptyEml[] = "EML file is empty.";
inline constexpr char kUnknownParseError[] = "Unknown error parsing EML.";
inline constexpr char kMendingFailed[] = " (repair and strip both failed)";

// True when the message parsed; it then holds the text that parsed (the
// file's or its mended form) as Text(). On failure the message is left
// empty and `error` holds the first parse error followed by kMendingFailed,
// or the read error.
bool LoadEml(const std::wstring& path, MailMessage& message, std::string& error);

// One parse with no header line refused for its length; a message without a
// Date header gets not-a-date-time. Empties `error` on success. The message
// keeps the text.
bool ParseEml(std::shared_ptr<const std::string> text, MailMessage& message, std::string& error);
// The same over a copy of the text.
bool ParseEml(std::string_view text, MailMessage& message, std::string& error);

// True when a "Date:" line (any case, no blank before the colon) comes
// before the first empty line.
bool HasDateHeader(std::string_view text);

// "name <address>", the name, "<address>" or ""; an empty group as GMime
// writes it, "name: ;"; the placeholder sender
// address counts as empty. The name is shown as the entry holds it
// (decoded already).
std::string FormatMailboxText(const MailAddressEntry& entry);

// The entries joined by ", " (a comma once the text is not empty).
std::string FormatSenderText(const MailAddressList& list);

// "Tue, 05 Mar 2024 14:07:09 -0130" in the date's own offset; "" for
// not-a-date-time.
std::string FormatMessageDate(const MailMessage& message);

// The subject as UTF-8 display text (DecodeRawHeaderText).
std::string GetSubjectText(const MailMessage& message);

bool GetSenderTextW(const MailMessage& message, std::wstring& out);
bool GetSubjectTextW(const MailMessage& message, std::wstring& out);

}  // namespace emlconv
