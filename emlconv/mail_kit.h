// The mail message kit: a parsed message as the library reads it (its
// address lists, subject, date and MIME tree with transfer encodings undone),
// built on GMime 3, which is initialised once per process. GMime accepts
// almost any text, so Parse adds the refusals below; each of them is one the
// repair or strip pass of LoadEml can mend, which is what makes those
// retries worth having. A refused parse throws MailKitError with one of
// these texts:
//   kNoAuthorAddress   no From mailbox with an address (a local one
//                      without a domain counts)
//   kBadHeaderLine     a continuation line before the first field of the
//                      message's own header block (in a part's or an
//                      attached message's header such a line starts the
//                      body; in any header block a line that is no field
//                      "name: value", name 0x21-0x7E, starts the body)
//   kNulInHeader       a NUL byte in a header block (GMime's header values
//                      are C strings and would lose the rest)
//   kLineOverflow      a header line longer than the line limit
//   kBadBoundary       a multipart boundary with a byte IsCleanParamValue
//                      refuses
//   kBadMessageId      Message-ID, In-Reply-To or References of the message
//                      in no form RFC 5322 reads (obsolete forms included)
//   kNestingTooDeep    multipart or message/rfc822 nesting deeper than 500
//   kUnparsable        GMime itself gave no message
// Every walk over the tree stops at depth 500. Two forms that are not
// refused: an mbox "From " line before the first header (the envelope line
// of a message saved from a mailbox), and a parameter line that lost its
// indentation after a Content-Type or Content-Disposition ending in ';'
// ("boundary=..." at the start of the line), which is read as the
// continuation it was meant to be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emlconv/part_content.h"

namespace emlconv {

inline constexpr char kNoAuthorAddress[] = "No author address.";
inline constexpr char kBadHeaderLine[] = "Header line is neither a field nor a continuation.";
inline constexpr char kNulInHeader[] = "NUL byte in a header.";
inline constexpr char kLineOverflow[] = "Line policy overflow in a header.";
inline constexpr char kBadBoundary[] = "Boundary holds a character that is not allowed.";
inline constexpr char kBadMessageId[] = "Invalid message-id list.";
inline constexpr char kNestingTooDeep[] = "MIME nesting deeper than 500 levels.";
inline constexpr char kUnparsable[] = "Message cannot be parsed.";
inline constexpr char kBadAttachmentIndex[] = "Bad attachment index.";

// Deep enough for a long chain of forwarded messages (Python's parser stops
// near here too); the bound keeps every recursive walk, GMime's own
// included, well inside a thread's stack.
inline constexpr size_t kMaxMimeDepth = 500;
inline constexpr size_t kDefaultLineLimit = 998;
inline constexpr size_t kUnlimitedLines = std::numeric_limits<size_t>::max();

class MailKitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An instant with the fixed offset it was written in, or not-a-date-time.
struct MailDate {
  bool isDateTime = false;
  int64_t unixSeconds = 0;
  int32_t offsetMinutes = 0;

  static MailDate NotADateTime() { return {}; }
  static MailDate Now();
};

struct MailAddressEntry {
  std::string displayName;  // UTF-8, encoded words decoded
  std::string address;
  bool emptyGroup = false;  // a group without members: its name, no address
};

struct MailAddressList {
  std::vector<MailAddressEntry> entries;  // every mailbox in order, a group's members too, empty groups
  size_t groupCount = 0;                  // named groups (only empty ones are entries)
  bool empty() const { return entries.empty() && groupCount == 0; }
};

enum class MailDisposition { kNone, kInline, kAttachment };

struct MailPart {
  std::string mediaType;  // lower-case: "text", "multipart", "image", ...
  std::string subtype;    // lower-case
  std::string charset;    // as written, possibly empty
  // In the message's text, decoded when asked; valid while the message (or
  // a copy of it) lives. Empty for a multipart.
  PartContent content;
  MailDisposition disposition = MailDisposition::kNone;
  std::string contentId;  // without angle brackets
  std::string name;       // file name (disposition) or type name, UTF-8
  std::vector<MailPart> children;

  // "text", "image", "audio", "video", "message", "multipart"; any other
  // media type is "application".
  std::string MediaTypeName() const;
};

class MailMessage {
 public:
  // An empty message dated now, line limit 998.
  MailMessage();

  void SetLineLimit(size_t limit) { lineLimit_ = limit; }
  size_t LineLimit() const { return lineLimit_; }

  // Fills the message from the text (a body line that begins with a dot is
  // taken as it stands) or throws MailKitError. The message may be partly
  // filled after a throw; construct a fresh one before trying again. The
  // message keeps the text: its parts' contents are spans of it.
  void Parse(std::shared_ptr<const std::string> text);
  // The same over a copy of the text.
  void Parse(std::string_view text);

  // The text the message was parsed from; empty before a parse.
  std::string_view Text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

  const MailDate& Date() const { return date_; }
  void SetDate(const MailDate& date) { date_ = date; }

  const MailAddressList& From() const { return from_; }
  const MailAddressList& To() const { return to_; }
  const MailAddressList& Cc() const { return cc_; }

  // The Subject as written, unfolded and trimmed (encoded words left).
  const std::string& Subject() const { return subject_; }

  // The message's own part: its type, content and children.
  const MailPart& Root() const { return root_; }

  // The direct children with disposition attachment.
  size_t AttachmentCount() const;
  // Attachment `number` counted from 1; throws kBadAttachmentIndex.
  void Attachment(size_t number, std::string& content, std::string& name) const;

 private:
  std::shared_ptr<const std::string> text_;
  size_t lineLimit_ = kDefaultLineLimit;
  MailDate date_;
  MailAddressList from_;
  MailAddressList to_;
  MailAddressList cc_;
  std::string subject_;
  MailPart root_;
};

}  // namespace emlconv
