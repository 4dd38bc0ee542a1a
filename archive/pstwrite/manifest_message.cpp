#include "archive/pstwrite/manifest_message.h"

#include <cstdint>
#include <vector>

#include "archive/pstwrite/item_props.h"
#include "archive/pstwrite/left_out.h"
#include "archive/pstwrite/manifest_attachments.h"
#include "archive/pstwrite/manifest_recipients.h"
#include "archive/walk/source_readers.h"
#include "pstformat/ltp/property_types.h"

namespace tovrin {
namespace {

// Raw properties a copy without images leaves out: the HTML body as stored
// (with its images) and the code page it is stored in, since the processed
// body the manifest names instead is UTF-8; the RTF body too when the
// message has an HTML body, since RTF can carry that HTML with its images.
constexpr uint16_t kPropHtmlBody = 0x1013;
constexpr uint16_t kPropInternetCodepage = 0x3FDE;
constexpr uint16_t kPropRtfCompressed = 0x1009;

// What a message object names, read before any of it is written.
struct MessageFields {
  std::string subject;
  std::string senderName;
  std::string senderEmail;
  std::string html;   // UTF-8, without img tags unless images are included
  bool hadHtml = false;  // before the img tags went
  std::string plain;  // read only when there is no HTML body
  std::string date;   // empty: none
  bool read = true;
  std::vector<RecipientRow> recipients;
  SourceItemPtr table;  // the recipient table, open for the rows' properties
};

// The "date" member of a time: empty for none, and for one the writer's
// dates cannot hold: within the first second of 1601 (no real date), or past
// the year 9999 (a damaged time). A full copy keeps the time itself among
// the raw properties; any other copy loses a damaged one, and says so.
std::string ManifestDate(uint64_t filetime, const ChunkPass& pass) {
  constexpr uint64_t kOneSecond = 10'000'000;
  constexpr size_t kFourDigitYearDate = sizeof "2024-03-05T14:07:09Z" - 1;
  if (filetime == 0) return {};
  std::string date = FormatIsoDate(filetime);
  if (filetime >= kOneSecond && date.size() == kFourDigitYearDate) return date;
  if (!pass.fullCopy && date.size() > kFourDigitYearDate) NoteLeftOut(kLeftOutDate);
  return {};
}

MessageFields ReadMessageFields(SourceItem& message, const ChunkPass& pass) {
  MessageFields fields;
  fields.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  fields.senderName = ReadPropertyText(message, kEntrySenderName);
  fields.senderEmail = ReadPropertyText(message, kEntrySenderEmail);
  const std::string displayTo = ReadPropertyText(message, kEntryDisplayTo);

  fields.html = ReadHtmlBodyUtf8(message, pass.ansiCodepage);
  fields.hadHtml = !fields.html.empty();
  if (!pass.includeImages && fields.hadHtml) fields.html = RemoveImgTags(fields.html);
  if (fields.html.empty()) {
    fields.plain = ReadPlainBody(message);
  }
  fields.date = ManifestDate(ReadMessageDate(message), pass);
  uint32_t flags = 0;
  fields.read = Read32(message, kEntryMessageFlags, flags) ? (flags & 1u) != 0 : true;  // unreadable: read

  fields.recipients = ReadRecipientTable(message, pass.fullCopy, fields.table);
  if (fields.recipients.empty()) fields.recipients = SplitDisplayTo(displayTo);
  return fields;
}

// The "recipients" member; in a full copy each row of the table with its
// properties.
void WriteRecipients(const MessageFields& fields, const ChunkPass& pass, const std::string& filePrefix,
                     int* fileCounter) {
  ManifestWriter& out = pass.Out();
  out.BeginRecipients();
  for (const RecipientRow& row : fields.recipients) {
    out.BeginRecipient(row.name, row.email, row.type);
    if (pass.fullCopy && row.recordSet >= 0) {
      WriteItemProps(*fields.table, row.recordSet, PropOwner::kRecipient,
                     TargetFor(pass, filePrefix, fileCounter));
    }
    out.EndObject();
  }
  out.EndArray();
}

// The message's own raw properties (a full copy only), less those a copy
// without images leaves out. Returns how many were written.
int WriteMessageProps(SourceItem& message, bool hadHtml, const ChunkPass& pass, const std::string& filePrefix,
                      int* fileCounter) {
  std::vector<uint16_t> leaveOut;
  if (!pass.includeImages) {
    leaveOut = {kPropHtmlBody, kPropInternetCodepage};
    if (hadHtml) leaveOut.push_back(kPropRtfCompressed);
  }
  return WriteItemProps(message, 0, PropOwner::kMessage, TargetFor(pass, filePrefix, fileCounter), &leaveOut);
}

// The "attachmentColumns" member (a full copy only): the columns of the
// source's attachment table, so that the copy's has those no attachment
// gives a value too. A named column's id means nothing outside the source,
// and a column of an object or of no type the format defines cannot be laid
// out: those are left to the attachments' properties. Asked only of a
// message with attachments: both readers take the columns from the table's
// rows, so a table without any has none to give, and the writer lays out an
// attachment table only for a message with attachments anyway.
void WriteAttachmentColumns(SourceItem& message, const ChunkPass& pass) {
  std::vector<uint32_t> tags;
  if (message.AttachmentColumns(tags) != Got::kValue) return;
  std::erase_if(tags, [](uint32_t tag) { return !pstformat::IsLayableColumnTag(tag); });
  if (!tags.empty()) pass.Out().AttachmentColumns(tags);
}

}  // namespace

int WriteMessageObject(SourceItem& message, const ChunkPass& pass, const std::string& filePrefix,
                       int* fileCounter, int depth) {
  MessageFields fields = ReadMessageFields(message, pass);
  ManifestWriter& out = pass.Out();
  out.BeginMessage(fields.subject);
  if (!fields.html.empty()) {
    out.BodyHtml(fields.html);
  } else if (!fields.plain.empty()) {
    out.BodyPlain(fields.plain);
  }
  std::string().swap(fields.html);
  std::string().swap(fields.plain);
  out.From(fields.senderName, fields.senderEmail);
  WriteRecipients(fields, pass, filePrefix, fileCounter);
  if (!fields.date.empty()) out.Date(fields.date);
  out.Read(fields.read);
  out.BeginAttachments();
  const int attachments = WriteAttachments(message, pass, filePrefix, depth, WriteMessageObject);
  out.EndArray();
  if (pass.fullCopy && attachments > 0) WriteAttachmentColumns(message, pass);
  const int props = pass.fullCopy ? WriteMessageProps(message, fields.hadHtml, pass, filePrefix, fileCounter) : 0;
  out.EndMessage();
  return props;
}

std::string RemoveImgTags(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    if (html.size() - i >= 4 && html[i] == '<' && (html[i + 1] == 'i' || html[i + 1] == 'I') &&
        (html[i + 2] == 'm' || html[i + 2] == 'M') && (html[i + 3] == 'g' || html[i + 3] == 'G')) {
      const size_t close = html.find('>', i + 4);
      if (close == std::string::npos) break;
      i = close + 1;
      continue;
    }
    out += html[i++];
  }
  return out;
}

}  // namespace tovrin
