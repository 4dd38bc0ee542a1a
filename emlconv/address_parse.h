// Readers of header values: address lists into mailboxes, and RFC 2822 dates
// (weekday optional, the old zone names too) into a UTC FILETIME. They never
// throw; text they cannot use gives fewer members or false. Every pass is
// linear and keeps nesting as a counter, so hostile text costs no stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlconv/mailbox.h"

namespace emlconv {

// One entry of an address list as a reader shows it: a mailbox, or a group
// without members (its name in the mailbox's display name).
struct AddressListEntry {
  Mailbox mailbox;
  bool emptyGroup = false;
};

// The mailboxes (a group's members too) and the empty groups, in order.
std::vector<AddressListEntry> ParseAddressList(std::string_view text);

// The members that have a display name or an address, in order.
std::vector<Mailbox> ParseDisplayList(std::string_view text);

// The pieces of an address list cut at ',' and ';' outside quotes,
// comments and angle brackets: member texts (trimmed, never empty), a
// group's start with its name (comments left out, unquoted, decoded) and
// its end at ';'.
struct AddressListItem {
  enum Kind { kMember, kGroupStart, kGroupEnd };
  Kind kind;
  std::string text;
};
std::vector<AddressListItem> SplitAddressItems(std::string_view text);
// ParseAddressList of the pieces SplitAddressItems gave.
std::vector<AddressListEntry> ParseAddressList(const std::vector<AddressListItem>& items);

// The member texts alone.
std::vector<std::string> SplitAddressList(std::string_view text);

// One member's mailboxes as GMime reads them: an angle address ends its
// mailbox ("Bob <b@x> bobby <c@x>"), and addresses standing side by side
// without a comma ("tim@x concierge@x") are one each, with the comments
// after them; anything else is the member whole.
std::vector<std::string> SplitMember(std::string_view member);

// Blanks next to '.' and '@' outside quotes taken out: the obsolete forms
// "jdoe@test   . example" and "john.q. public@x" of one address.
std::string JoinObsoleteBlanks(std::string_view address);

// One member: comments set aside (an address without a name takes those
// after it as its name; a comment alone is no member), obsolete blanks
// taken out of the address, source routes
// dropped, the quoted Exchange form read back as a foreign address, the
// display name unquoted and its encoded words decoded.
Mailbox ParseMailbox(std::string_view member);

// The bytes between surrounding double quotes with backslash escapes undone;
// any other text unchanged.
std::string UnquoteString(std::string_view text);

// A display name's words as shown: each quoted string in it unquoted (its
// escapes undone), so "Mr. \"J. R.\" Ewing" reads Mr. J. R. Ewing.
std::string UnquotePhrase(std::string_view text);

// True with `out` set when the date converts; `out` is untouched otherwise.
// Blanks around the time's colons, dots between its parts, a zone written
// onto it ("10:52:37-0600") and a 12-hour time ("06:09:22 PM EDT") are read
// as old mailers meant them.
bool ParseMailDate(std::string_view text, uint64_t& out);
// The same, giving the zone the date was written in.
bool ParseMailDate(std::string_view text, uint64_t& out, int& zoneMinutes);

// The words of a date text: comments dropped, commas as blanks.
std::vector<std::string> SplitDateTokens(std::string_view text);

// "+hhmm"/"-hhmm" (at least 3 digits) or a zone name of the table; anything
// else 0.
int ZoneOffsetMinutes(std::string_view token);

bool IsAllDigits(std::string_view text);

// 1 to 12 from the first three letters of a month name, any case; else 0.
int MonthFromName(std::string_view text);

}  // namespace emlconv
