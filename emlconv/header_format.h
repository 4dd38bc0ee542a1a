// UTF-8 text made into header text a mail reader accepts: RFC 2047 encoded
// words, RFC 2231 parameters, folded header lines within RFC 5322's limits,
// mailboxes and mailbox lists, and the dates of a Date header and of an mbox
// separator line. All functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlconv/mailbox.h"

namespace emlconv {

inline constexpr size_t kFoldColumn = 78;
inline constexpr size_t kMaxLineLength = 998;
// Bytes of text one encoded word carries: the word stays at 60 characters.
inline constexpr size_t kEncodedChunkBytes = 36;

// Every CR and LF becomes a blank.
std::string LineBreaksToSpaces(std::string_view text);

// True when a byte is a control (tab included), 0x7F or 0x80 and above, or
// the text holds "=?" or "?=", so plain text never looks like an encoded word.
bool NeedsEncoding(std::string_view text);

// The text as it may stand in an unstructured header: unchanged when it needs
// no encoding, else UTF-8 base64 encoded words of at most 36 bytes each,
// never splitting a character, joined by blanks; every word but the last
// carries a multiple of three bytes where a character boundary allows (no
// '=' padding).
std::string EncodeHeaderText(std::string_view text);

// The end of the longest run of whole UTF-8 sequences from `start` that stays
// within `limit` bytes and inside the text (lead bytes 0xC0-0xDF give two
// bytes, 0xE0-0xEF three, 0xF0-0xF7 four, anything else one).
size_t Utf8ChunkEnd(std::string_view text, size_t start, size_t limit);

// The longest parameter (or RFC 2231 section of one) written on a line of
// its own: a folded line's blank before it and a ';' after it stay within
// the fold column.
inline constexpr size_t kParameterSectionLength = kFoldColumn - 2;

// name="value" for printable ASCII without "=?", else
// name*=UTF-8''percent-encoded. A
// parameter longer than kParameterSectionLength is written as RFC 2231
// sections joined by "; ": name*0="...", name*1="..." for printable ASCII,
// else name*0*=UTF-8''..., name*1*=... (percent-encoded).
std::string EncodeParameterValue(std::string_view name, std::string_view value);

// Double quotes around the value, a backslash before each '"' and '\'.
std::string QuoteString(std::string_view value);

// Keeps A-Z, a-z, 0-9 and !#$&+-.^_`|~; every other byte becomes %XX.
std::string PercentEncodeValue(std::string_view value);

struct FoldToken {
  std::string whitespace;  // blanks and tabs before the word, possibly none
  std::string word;        // never empty
};

std::vector<FoldToken> SplitFoldTokens(std::string_view value);

// Appends one word, cutting a word that would pass 998 columns onto
// continuation lines; `column` is the length of the current physical line.
// Encoded words (5 to 75 bytes, "=?" ... "?=") are never cut.
void AppendHeaderWord(std::string& line, size_t& column, std::string_view word);

// "Name: value" folded before column 78 where a word allows (never before
// the first word), no line over 998 characters; without the final CRLF.
std::string FormatHeaderLine(std::string_view name, std::string_view value);

// "name <address>", "<address>" or "name <>". The name is one token where
// a line holds it: an encoded word when it needs encoding, quoted when it
// holds a blank or a special, else as it is. A longer one is written as
// words a line may fold between (each word of the name a plain, quoted or
// encoded token, neighbouring encoded words joined), so no reader loses
// any of it; only past 16 KiB is it cut at a character boundary. The address is written as it is when it is an
// addr-spec (UTF-8 allowed), with its local part quoted when that is no
// dot-atom; foreign addresses, Exchange names and every other value (no
// domain, a control, a line feed, a blank in the domain) become a quoted
// local part at the placeholder domain, controls as blanks, so no value
// ever makes a second recipient.
std::string FormatMailbox(const Mailbox& mailbox);

// The non-empty mailboxes joined by ", ".
std::string FormatMailboxList(const std::vector<Mailbox>& list);

bool IsExchangeDn(std::string_view address);

// "Tue, 5 Mar 2024 09:07:03 +0000"; empty for 0 and from 2^63 on.
std::string FormatRfc2822DateUtc(uint64_t filetime);

// "Thu Jan  1 00:00:00 1970" in UTC; 0 stands for 1970-01-01.
std::string FormatMboxFromDate(uint64_t filetime);

}  // namespace emlconv
