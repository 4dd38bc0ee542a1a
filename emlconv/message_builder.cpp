#include "emlconv/message_builder.h"

#include <algorithm>

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "emlconv/header_format.h"
#include "emlconv/mime_parts.h"
#include "emlconv/text_decoders.h"
#include "enginecore/engine_log.h"

namespace emlconv {

// The repair pass's test of a message-id list, which our own reader applies
// too (eml_repair.h; not included here, its HeaderField is another one).
bool IsValidMessageIdList(std::string_view value);

namespace {

struct DamageText {
  uint32_t flag;
  const char* text;
};

constexpr DamageText kDamageTexts[] = {
    {kDamageTextLost, "The message text was not recovered - the blocks holding it had already been reused."},
    {kDamageAttachmentNameOnly, "An attachment was found by name only - its contents are no longer in the file."},
    {kDamageZeroFilledGap,
     "Part of an attachment or of the message text is missing; the gap was filled with zeros so the rest could be "
     "kept."},
    {kDamageAttachmentIncomplete, "At least one attachment came back incomplete."},
    {kDamageRecipientsLost, "The list of recipients could not be read; only the display names remain."},
    {kDamagePropertiesMissing, "The message properties block was not found - only the entry in the index survived."},
    {kDamageNamedPropertyMapLost,
     "The map of named properties is lost, so custom and add-in properties are unavailable. Subject, sender, date, "
     "text and attachments are not affected."},
    {kDamageFolderTableDamaged, "A folder table was damaged; some of its contents may be missing."},
    {kDamageTableRowsMissing, "A table was found but its rows were not."},
};

constexpr char kNoticeRule[] = "---------------------------------------------";  // 45 hyphens

// MIME headers are rebuilt from the message's parts and the status lines
// belong to the mbox flavour, so stored ones never come through.
constexpr const char* kDroppedFields[] = {
    "mime-version",        "content-type",   "content-transfer-encoding", "content-disposition", "content-id",
    "content-description", "content-length", "x-mozilla-status",          "x-mozilla-status2",   "x-mozilla-keys",
};

bool IsDroppedField(const std::string& name) {
  for (const char* dropped : kDroppedFields) {
    if (name == dropped) return true;
  }
  return false;
}

// RFC 5322's field-name: printable ASCII without blank and colon. A line
// whose name is anything else ends the header block for readers, and what
// follows it would be read as body.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 33 || b > 126 || b == ':') return false;
  }
  return true;
}

bool HasLineOver(std::string_view raw, size_t limit) {
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find("\r\n", start);
    if (end == std::string_view::npos) end = raw.size();
    if (end - start > limit) return true;
    start = end + 2;
  }
  return false;
}

void AppendLine(std::string& header, const std::string& line) {
  header += line;
  header += "\r\n";
}

// Without control bytes (CR, LF, NUL and the rest): a line break in an
// identifier would end the field early, and readers refuse the others.
std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out += c;
  }
  return out;
}

// The "<local@domain>" items of an In-Reply-To or References value that
// every reader (ours too) takes as message ids, in order; the rest of the
// text goes.
std::string ValidMessageIds(std::string_view value) {
  std::string out;
  size_t open = value.find('<');
  while (open != std::string_view::npos) {
    const size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view item = value.substr(open, close + 1 - open);
    if (IsValidMessageIdList(item)) {
      if (!out.empty()) out += ' ';
      out += item;
    }
    open = value.find('<', close + 1);
  }
  return out;
}

// mbox readers take a body line beginning "From " as the start of the next
// message, so such a line becomes ">From " (the mboxo quoting).
void QuoteMboxFromLines(std::string& out, size_t bodyStart) {
  static constexpr std::string_view kFrom = "\nFrom ";
  size_t hit = out.find(kFrom, bodyStart == 0 ? 0 : bodyStart - 1);
  if (hit == std::string::npos) return;
  std::string quoted;
  quoted.reserve(out.size() + 64);
  size_t copied = 0;
  for (; hit != std::string::npos; hit = out.find(kFrom, hit + 1)) {
    quoted.append(out, copied, hit + 1 - copied);
    quoted += '>';
    copied = hit + 1;
  }
  quoted.append(out, copied, std::string::npos);
  out = std::move(quoted);
}

std::string EscapeHtmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool IsPlainAddress(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  return text.find(' ') == std::string_view::npos;
}

std::string StripSmtpPrefix(std::string_view text) {
  std::string trimmed = TrimBlanks(text);
  if (trimmed.size() >= 6 && LowerCopy(std::string_view(trimmed).substr(0, 5)) == "smtp:") {
    return TrimBlanks(std::string_view(trimmed).substr(5));
  }
  return trimmed;
}

Mailbox FormatRecipient(std::string_view name, std::string_view /*addressType*/, std::string_view emailAddress,
                        std::string_view smtpAddress) {
  Mailbox mailbox;
  mailbox.displayName = TrimBlanks(name);
  const std::string email = StripSmtpPrefix(emailAddress);
  const std::string smtp = StripSmtpPrefix(smtpAddress);
  if (IsPlainAddress(smtp)) {
    mailbox.address = smtp;
  } else if (IsPlainAddress(email)) {
    mailbox.address = email;
  } else {
    mailbox.address = !email.empty() ? email : smtp;
    mailbox.addressIsForeign = !mailbox.address.empty() && !IsPlainAddress(mailbox.address);
  }
  return mailbox;
}

std::vector<Mailbox> SplitDisplayNames(std::string_view text) {
  std::vector<Mailbox> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string name = TrimBlanks(text.substr(start, end - start));
    if (!name.empty()) out.push_back({std::move(name), "", false});
    start = end + 1;
  }
  return out;
}

std::vector<HeaderField> ParseHeaderBlock(std::string_view text) {
  const std::string normalized = NormalizeLineEnds(text);
  std::vector<HeaderField> fields;
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find("\r\n", start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view line = std::string_view(normalized).substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (!fields.empty()) {
        fields.back().raw += "\r\n";
        fields.back().raw += line;
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back({LowerCopy(TrimBlanks(line.substr(0, colon))), std::string(line)});
  }
  return fields;
}

uint64_t ChooseMessageDate(const MimeSource& source) {
  if (source.deliveryTime != 0) return source.deliveryTime;
  if (source.submitTime != 0) return source.submitTime;
  return source.creationTime;
}

uint64_t MessageHash(const MimeSource& source) {
  const uint64_t h0 = HashFnv1a64(source.subject, kFnv1a64OffsetBasis);
  const std::string tail = std::to_string(source.folderIndex) + "/" + std::to_string(source.messageIndex) + "/" +
                           std::to_string(source.deliveryTime) + "/" + std::to_string(source.submitTime);
  return HashFnv1a64(tail, h0);
}

std::string ListDamageReasons(uint32_t flags) {
  std::string out;
  for (const DamageText& entry : kDamageTexts) {
    if ((flags & entry.flag) == 0) continue;
    if (!out.empty()) out += '\n';
    out += entry.text;
  }
  return out;
}

std::string FormatDamageNotice(uint32_t flags, bool html) {
  const std::string reasons = ListDamageReasons(flags);
  if (reasons.empty()) return {};
  std::string out;
  if (html) {
    out =
        "<hr><div style=\"font:12px sans-serif;color:#8a4b00;background:#fff6e5;border:1px solid "
        "#f0c68a;padding:8px;margin-top:12px\"><b>This message was recovered from a damaged file and is "
        "incomplete.</b><ul>";
    size_t start = 0;
    while (start <= reasons.size()) {
      size_t end = reasons.find('\n', start);
      if (end == std::string::npos) end = reasons.size();
      const std::string_view line = std::string_view(reasons).substr(start, end - start);
      if (!line.empty()) out += "<li>" + EscapeHtmlText(line) + "</li>";
      start = end + 1;
    }
    out += "</ul></div>";
    return out;
  }
  out = std::string("\r\n\r\n") + kNoticeRule +
        "\r\nThis message was recovered from a damaged file and is INCOMPLETE:\r\n";
  for (const char c : reasons) {
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += std::string("\r\n") + kNoticeRule + "\r\n";
  return out;
}

void MarkIncompleteMessage(MimeSource& source) {
  if ((source.damageFlags & kIncompleteDamageMask) == 0) return;
  if (!source.subject.starts_with(kPartialSubjectMark)) source.subject = kPartialSubjectMark + source.subject;
  if (!source.htmlBody.empty()) source.htmlBody += FormatDamageNotice(source.damageFlags, true);
  if (!source.plainBody.empty() || source.htmlBody.empty()) {
    source.plainBody += FormatDamageNotice(source.damageFlags, false);
  }
}

bool BuildMimeMessage(const MimeSource& source, const MimeBuildOptions& options, std::string& out,
                      MimeBuildStats& stats, std::wstring& error) {
  out.clear();
  error.clear();
  stats = MimeBuildStats{};
  const uint64_t hash = MessageHash(source);

  std::vector<Mailbox> to, cc, bcc;
  for (const MimeSourceRecipient& row : source.recipients) {
    Mailbox mailbox = FormatRecipient(row.name, row.addressType, row.emailAddress, row.smtpAddress);
    if (mailbox.displayName.empty() && mailbox.address.empty()) continue;
    (row.type == 3 ? bcc : row.type == 2 ? cc : to).push_back(std::move(mailbox));
  }
  if (to.empty() && cc.empty() && bcc.empty()) {
    to = SplitDisplayNames(source.displayTo);
    cc = SplitDisplayNames(source.displayCc);
    bcc = SplitDisplayNames(source.displayBcc);
  }

  const MimeSourceAddress& senderSource = !source.sender.emailAddress.empty() || !source.sender.smtpAddress.empty()
                                              ? source.sender
                                              : source.sentRepresenting;
  const Mailbox sender =
      FormatRecipient(senderSource.name, senderSource.addressType, senderSource.emailAddress, senderSource.smtpAddress);
  const uint64_t date = ChooseMessageDate(source);

  // The body tree: the text, then related inline parts, then attachments.
  // The outermost container stays open (its children held, not yet
  // serialised) so that it is written once, straight into the output: a
  // message with large attachments is then held twice at most, as parts and
  // as text, never a third time as the container's own copy.
  struct OpenContainer {
    const char* subtype;
    MultipartKind kind;
    std::string type;
    std::vector<MimePart> children;
  };
  std::optional<OpenContainer> container;
  MimePart root;
  const auto closeContainer = [&] {
    if (!container) return;
    root = BuildMultipart(container->subtype, container->children, hash, container->kind, container->type);
    container.reset();
  };
  std::vector<MimePart> texts;
  if (!source.plainBody.empty() || source.htmlBody.empty()) {
    texts.push_back(BuildTextPart(source.plainBody, "text/plain"));
  }
  if (!source.htmlBody.empty()) texts.push_back(BuildTextPart(source.htmlBody, "text/html"));
  if (texts.size() == 2) {
    container = OpenContainer{"alternative", MultipartKind::kAlternative, "", std::move(texts)};
  } else {
    root = std::move(texts.front());
  }
  const bool textRoot = !container;

  std::vector<MimePart> related, mixed;
  size_t taken = 0;
  for (const MimeSourceAttachment& attachment : source.attachments) {
    const std::string contentId = TrimBlanks(attachment.contentId);
    const bool isRelated = attachment.isInline && !source.htmlBody.empty() && !contentId.empty();
    if (options.inlineOnly && !isRelated) continue;
    MimePart part = BuildAttachmentPart(attachment, taken++);
    ++stats.attachmentCount;
    if (isRelated) {
      std::string id = contentId.size() >= 2 && contentId.front() == '<' && contentId.back() == '>'
                           ? contentId.substr(1, contentId.size() - 2)
                           : contentId;
      // Blanks and controls cannot stand in an id; a fold at a blank inside
      // the brackets would be read back as part of it.
      id = WithoutControls(id);
      std::erase(id, ' ');
      part.contentId = std::move(id);
      related.push_back(std::move(part));
    } else {
      mixed.push_back(std::move(part));
    }
  }
  if (!related.empty()) {
    closeContainer();
    std::string type = TrimBlanks(root.contentType.substr(0, root.contentType.find(';')));
    related.insert(related.begin(), std::move(root));
    container = OpenContainer{"related", MultipartKind::kRelated, std::move(type), std::move(related)};
  }
  if (!mixed.empty()) {
    closeContainer();
    mixed.insert(mixed.begin(), std::move(root));
    container = OpenContainer{"mixed", MultipartKind::kMixed, "", std::move(mixed)};
  }
  std::string boundary;
  if (container) {
    boundary = MakeBoundary(hash, container->kind, container->children);
    root.contentType = MultipartContentType(container->subtype, boundary, container->type);
    root.transferEncoding.clear();
  }

  std::string header;
  if (options.mbox) {
    const bool read = source.hasMessageFlags && (source.messageFlags & 0x1) != 0;
    AppendLine(header, read ? "X-Mozilla-Status: 0001" : "X-Mozilla-Status: 0000");
    AppendLine(header, "X-Mozilla-Status2: 00000000");
  }

  std::set<std::string> present;
  if (!source.transportHeaders.empty()) {
    stats.headersReplayed = true;
    const bool partial = source.subject.starts_with(kPartialSubjectMark);
    for (HeaderField& field : ParseHeaderBlock(source.transportHeaders)) {
      if (IsDroppedField(field.name) || !IsFieldName(field.name)) continue;
      present.insert(field.name);
      // A NUL ends a header value for readers that keep C strings (GMime
      // among them) and is refused by ours: it is written as a blank.
      std::replace(field.raw.begin(), field.raw.end(), '\0', ' ');
      const size_t colon = field.raw.find(':');
      if (field.name == "subject" && partial) {
        AppendLine(header, FormatHeaderLine("Subject", EncodeHeaderText(TrimBlanks(source.subject))));
      } else if (HasLineOver(field.raw, kMaxLineLength) || !IsFieldName(std::string_view(field.raw).substr(0, colon))) {
        // Refolded: a line past 998 bytes breaks the limit every reader may
        // rely on, and blanks before the colon end the header block for some.
        AppendLine(header, FormatHeaderLine(field.raw.substr(0, colon), TrimBlanks(field.raw.substr(colon + 1))));
      } else {
        AppendLine(header, field.raw);
      }
    }
  }

  const auto wanted = [&present](const char* lowerName) { return present.count(lowerName) == 0; };
  if (wanted("date") && date != 0) {
    // A time that cannot be written (a damaged archive's) leaves the field
    // out: a bare "Date:" is refused by readers.
    const std::string text = FormatRfc2822DateUtc(date);
    if (!text.empty()) AppendLine(header, FormatHeaderLine("Date", text));
  }
  if (wanted("from") && (!sender.displayName.empty() || !sender.address.empty())) {
    AppendLine(header, FormatHeaderLine("From", FormatMailbox(sender)));
  }
  const std::pair<const char*, const std::vector<Mailbox>*> lists[] = {{"To", &to}, {"Cc", &cc}, {"Bcc", &bcc}};
  for (const auto& [name, list] : lists) {
    if (wanted(LowerCopy(name).c_str()) && !list->empty()) {
      AppendLine(header, FormatHeaderLine(name, FormatMailboxList(*list)));
    }
  }
  // Outer blanks trimmed: readers drop them from a plain text but disagree
  // on those inside an encoded word (Python keeps them, GMime drops them).
  if (wanted("subject") && !TrimBlanks(source.subject).empty()) {
    AppendLine(header, FormatHeaderLine("Subject", EncodeHeaderText(TrimBlanks(source.subject))));
  }
  if (wanted("message-id")) {
    // An id no reader takes as one (ours refuses the message for it) is
    // made up as if there were none.
    const std::string id = TrimBlanks(WithoutControls(source.internetMessageId));
    std::string value;
    if (!id.empty()) value = id.front() == '<' ? id : "<" + id + ">";
    if (value.empty() || !IsValidMessageIdList(value)) {
      value = "<varn-" + FormatHash16(hash) + "@" + options.idDomain + ">";
      stats.syntheticMessageId = true;
    }
    AppendLine(header, FormatHeaderLine("Message-ID", value));
  }
  const std::string inReplyTo = ValidMessageIds(WithoutControls(source.inReplyTo));
  if (wanted("in-reply-to") && !inReplyTo.empty()) AppendLine(header, FormatHeaderLine("In-Reply-To", inReplyTo));
  const std::string references = ValidMessageIds(WithoutControls(source.references));
  if (wanted("references") && !references.empty()) AppendLine(header, FormatHeaderLine("References", references));
  if (wanted("thread-topic") && !source.conversationTopic.empty()) {
    AppendLine(header, FormatHeaderLine("Thread-Topic", EncodeHeaderText(TrimBlanks(source.conversationTopic))));
  }
  AppendLine(header, "MIME-Version: 1.0");
  AppendLine(header, FormatHeaderLine("Content-Type", root.contentType));
  if (!root.transferEncoding.empty()) {
    AppendLine(header, FormatHeaderLine("Content-Transfer-Encoding", root.transferEncoding));
  }

  out.reserve(header.size() + 2 + root.body.size() + 2);
  out += header;
  out += "\r\n";
  const size_t bodyStart = out.size();
  if (container) {
    AppendMultipartBody(boundary, std::move(container->children), out);
  } else {
    out += root.body;
    // The message's last line ends like every other; a text part inside a
    // multipart needs none, the delimiter brings its own.
    if (textRoot && !out.ends_with("\r\n") && out.size() > bodyStart) out += "\r\n";
  }
  if (options.mbox) QuoteMboxFromLines(out, bodyStart);
  stats.outputBytes = out.size();

  char detail[160];
  std::snprintf(detail, sizeof detail, "f=%d m=%d path=%c rcpt=%zu att=%zu bytes=%zu synthid=%d", source.folderIndex,
                source.messageIndex, stats.headersReplayed ? 'A' : 'B', source.recipients.size(), stats.attachmentCount,
                stats.outputBytes, stats.syntheticMessageId ? 1 : 0);
  tovrin::LogEvent("eml_build", detail);
  return true;
}

}  // namespace emlconv
