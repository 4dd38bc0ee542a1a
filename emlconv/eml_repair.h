// Mending the text of a message that the mail kit refused, so that a second
// parse can succeed: one pass over the lines that replaces unsafe multipart
// boundaries, unfolds and checks every header field, mends address lists,
// content headers and message-id lists, and supplies a From header. Repair
// keeps every field that survives the checks; strip keeps only the fields
// and content parameters that parsing needs. Nothing here fails: what cannot
// be mended is dropped. All functions are pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace emlconv {

// Put where an address is missing or invalid; shown as an empty address.
inline constexpr char kPlaceholderSender[] = "unknown@sender.invalid";

// "VarnelBoundary<number>_<length>", the value that replaces a bad boundary.
inline constexpr char kRepairBoundaryFormat[] = "VarnelBoundary%u_%u";

enum class RepairMode { kRepair = 0, kStrip = 1 };

struct TextLine {
  std::string_view text;        // without its terminator
  std::string_view terminator;  // "\r\n", "\n" or empty for a last line without LF
};

struct HeaderField {
  std::string name;
  std::string value;
  size_t lineCount = 0;  // the first line and its continuation lines
};

struct ContentParam {
  std::string name;
  std::string value;
};

struct ContentValue {
  std::string main;
  std::vector<ContentParam> params;
};

// False when the text is empty (`out` untouched); otherwise `out` is the
// mended text and the result tells whether it differs from `text`.
bool RepairEml(std::string_view text, std::string& out);
bool StripEml(std::string_view text, std::string& out);

std::string NormalizeEml(std::string_view text, RepairMode mode);

// Gives every boundary value holding a byte IsCleanParamValue refuses a safe
// name, in its boundary parameters and its delimiter lines ("--" + value at
// a line start, "--" and white space may follow) and nowhere else.
void FixBoundaries(std::string& text);

// The lines point into `text`. A text that ends with LF has no empty line
// after it.
std::vector<TextLine> SplitLines(std::string_view text);

// The field that starts at lines[index]: the line is not empty, does not
// begin with a blank or tab and holds ':'. Continuation lines join with one
// blank. False when no field starts there.
bool ReadHeaderField(const std::vector<TextLine>& lines, size_t index, HeaderField& field);

// The nine fields strip mode keeps (lower-case name).
bool IsEssentialHeader(std::string_view lowerName);

// "<local@domain>" items separated by white space only; at least one.
bool IsValidMessageIdList(std::string_view value);

// 1 to 320 bytes of the address characters (or of UTF-8 beyond ASCII),
// exactly one '@', neither first nor last.
bool IsValidAddress(std::string_view address);

// Every byte a tab or 0x20-0x7E, except '"', '\'' and '\\'.
bool IsCleanParamValue(std::string_view value);

// The members of the list (read as the address reader reads them, group
// names and lone comments left out): a valid address is kept; any other
// moves into the display name and the placeholder takes its place.
// `anyValid` tells whether a member kept its own address.
std::string RepairAddressHeader(std::string_view value, bool& anyValid);

// The name unquoted (a decoded name may still be quoted: "\"Bob\""); kept
// when plain (letters, digits and "!#$%&*+-./_ "), else one UTF-8 encoded
// word. For a name without "=?" (RepairAddressHeader writes any other as
// an encoded word of its own).
std::string RepairDisplayName(std::string_view name);

// "Name: main; param=\"value\"..." without the line end.
std::string RepairContentHeader(std::string_view name, std::string_view value, RepairMode mode);

ContentValue ParseContentValue(std::string_view value);

// RFC 2231 sections and extended values joined and decoded: plain
// parameters first in their order, then the joined ones by name.
std::vector<ContentParam> CombineParamContinuations(const std::vector<ContentParam>& params);

// "; name=\"value\"", the value written as an encoded word unless `raw` or
// clean; empty when the reduced name or the value is empty.
std::string FormatContentParam(std::string_view name, std::string_view value, bool raw);

// Letters, digits and "!#$%&*+-.^_`|~".
std::string KeepTokenChars(std::string_view name);

}  // namespace emlconv
