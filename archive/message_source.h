// What a full copy of a message needs beyond its list row: the attachments
// with their bytes, and the whole message as the e-mail library's message
// source, which its MIME builder turns into RFC 822 text. The PstArchive
// members that read them are declared in pst_archive.h and defined, with
// EmbeddedMessageFileName, in message_reading.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "emlconv/mime_source.h"

namespace tovrin {

struct PstMessageInfo;

using emlconv::MimeSource;
using emlconv::MimeSourceRecipient;
// One attachment as read: for an embedded message (with
// PstArchive::expandEmbeddedMessages) its RFC 822 text, "message/rfc822".
using TovAttachment = emlconv::MimeSourceAttachment;

// A message filter's answer. Any value other than Process and Stop skips.
enum class TovMsgAction : int32_t { Process = 0, Skip = 1, Stop = 2 };

// Receives each attachment as soon as it is read; the record is valid only
// during the call.
using AttachmentSink = std::function<void(const TovAttachment& attachment)>;
// Sees a light row (folder, position, source kind, item type, subject, date)
// before a message is read.
using MessageFilter = std::function<TovMsgAction(const PstMessageInfo& row)>;
// Asked before each attachment of a walk is read; true ends the walk there
// (a job cancelled or at its limit reads nothing more).
using StopCheck = std::function<bool()>;
// Receives each filled message source; false ends the walk.
using MessageSourceSink = std::function<bool(const PstMessageInfo& row, const MimeSource& source)>;

// Damage bits this reading adds (the e-mail library's table names them all).
inline constexpr uint32_t kDamageNameOnly = 0x8;
inline constexpr uint32_t kDamageZeroFilled = 0x10;
inline constexpr uint32_t kDamageTableRowsMissing = 0x200;
inline constexpr uint32_t kDamageTextLost = 0x400;
inline constexpr uint32_t kDamageAttachmentIncomplete = 0x800;
inline constexpr uint32_t kDamageRecipientsLost = 0x1000;

// Embedded messages nest at most this deep on one thread; a deeper one is
// left out.
inline constexpr int kMaxEmbeddedDepth = 4;
// The domain of the Message-IDs the builder makes up for embedded messages
// that have none: under the reserved top-level domain, so it names no host.
inline constexpr char kEmbeddedMessageIdDomain[] = "embedded.tamberlyn.invalid";
// An embedded message's attachment name keeps at most this many bytes of its
// subject before ".eml".
inline constexpr size_t kEmbeddedNameBytes = 120;
inline constexpr char kAttachedMessageName[] = "Attached message";

// The attachment name of an embedded message: the subject (or "Attached
// message"), control bytes and "*/:<>?\| become "_", cut to 120 bytes at a
// character boundary, then ".eml".
std::string EmbeddedMessageFileName(const std::string& subject);

}  // namespace tovrin
