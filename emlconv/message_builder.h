// One archive message made into the text of an RFC 822 / MIME message (an
// .eml file, or one mbox entry). Stored Internet headers are replayed almost
// unchanged and only what they lack is made up from the message properties;
// the MIME structure is always rebuilt. Deterministic: boundaries and a
// made-up Message-ID come from a hash of the message, never from a clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlconv/mailbox.h"
#include "emlconv/mime_source.h"

namespace emlconv {

struct MimeBuildOptions {
  bool mbox = false;        // the two X-Mozilla status lines first
  bool inlineOnly = false;  // keep only attachments that become related parts
  std::string idDomain;     // domain of a made-up Message-ID
};

struct MimeBuildStats {
  bool headersReplayed = false;
  bool syntheticMessageId = false;
  size_t attachmentCount = 0;
  size_t outputBytes = 0;
};

struct HeaderField {
  std::string name;  // trimmed, lower-case
  std::string raw;   // as stored, continuation lines joined by CRLF, no final CRLF
};

// Damage bits the archive reader sets on a message it read back from a
// damaged file.
inline constexpr uint32_t kDamageTextLost = 0x400;
inline constexpr uint32_t kDamageAttachmentNameOnly = 0x8;
inline constexpr uint32_t kDamageZeroFilledGap = 0x10;
inline constexpr uint32_t kDamageAttachmentIncomplete = 0x800;
inline constexpr uint32_t kDamageRecipientsLost = 0x1000;
inline constexpr uint32_t kDamagePropertiesMissing = 0x20;
inline constexpr uint32_t kDamageNamedPropertyMapLost = 0x80;
inline constexpr uint32_t kDamageFolderTableDamaged = 0x100;
inline constexpr uint32_t kDamageTableRowsMissing = 0x200;
// Every bit above but the named-property map: only these make a message
// incomplete.
inline constexpr uint32_t kIncompleteDamageMask = 0x1F38;

inline constexpr char kPartialSubjectMark[] = "[partial] ";

// Builds the message into `out`; never fails (missing properties only leave
// headers out). `error` is cleared and stays empty.
bool BuildMimeMessage(const MimeSource& source, const MimeBuildOptions& options, std::string& out,
                      MimeBuildStats& stats, std::wstring& error);

// For a message with an incomplete-damage bit: marks the subject once and
// appends the damage notice to the bodies (a plain one when there is none).
void MarkIncompleteMessage(MimeSource& source);

// The notice for the flags, as plain text or HTML; empty when no damage bit
// is set.
std::string FormatDamageNotice(uint32_t flags, bool html);

// The texts of the set damage bits in table order, joined by LF.
std::string ListDamageReasons(uint32_t flags);

// One recipient row or sender reduced to a mailbox: a plain SMTP address
// first, then a plain e-mail address, else whatever address there is,
// marked foreign.
Mailbox FormatRecipient(std::string_view name, std::string_view addressType, std::string_view emailAddress,
                        std::string_view smtpAddress);

// One mailbox without address per name of a ";"-separated list.
std::vector<Mailbox> SplitDisplayNames(std::string_view text);

// The fields of a stored header block in order; lines without a colon and
// continuations before any field are ignored.
std::vector<HeaderField> ParseHeaderBlock(std::string_view text);

// Delivery time, else submit time, else creation time.
uint64_t ChooseMessageDate(const MimeSource& source);

// The hash that seeds the boundaries and the made-up Message-ID.
uint64_t MessageHash(const MimeSource& source);

// Holds an "@" that is neither first nor last, and no blank.
bool IsPlainAddress(std::string_view text);

// Trimmed, without a leading "smtp:" in any case when something follows it.
std::string StripSmtpPrefix(std::string_view text);

}  // namespace emlconv
