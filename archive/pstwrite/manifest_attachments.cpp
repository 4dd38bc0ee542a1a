#include "archive/pstwrite/manifest_attachments.h"

#include <cstdint>

#include "archive/pstwrite/attachment_files.h"
#include "archive/pstwrite/left_out.h"
#include "archive/walk/source_readers.h"
#include "archive/source/seh_guard.h"
#include "platform/format.h"

namespace tovrin {
namespace {

constexpr uint32_t kEntryAttachMethod = 0x3705;

// An attachment that is a message of its own: attach method 5, which the
// source reports as an attachment of kind kMessage.
constexpr uint32_t kAttachMethodEmbeddedMessage = 5;

// The guard place of an attached message.
constexpr char kPlaceAttachedMessage[] = "write_attached_message";

// True for an attachment that holds a message (attach method 5) rather
// than data.
bool IsAttachedMessage(SourceItem& attachment) {
  AttachmentKind kind = AttachmentKind::kUnknown;
  if (attachment.AttachmentType(kind) == Got::kValue && kind == AttachmentKind::kMessage) return true;
  uint32_t method = 0;
  return Read32(attachment, kEntryAttachMethod, method) && method == kAttachMethodEmbeddedMessage;
}

// An attachment object of properties alone (a full copy's, for an
// attachment whose data or message cannot be had). False, with the object
// half written, when no property reads: the writer has nothing to make of
// it, and the caller rewinds it.
bool WriteBareAttachment(SourceItem& attachment, int p, const PropsTarget& target) {
  target.out->BeginBareAttachment(ReadAttachmentName(attachment, p));
  if (WriteItemProps(attachment, 0, PropOwner::kAttachment, target) == 0) return false;
  target.out->EndObject();
  return true;
}

// The object of the attached message at position `p` (counted from 0) of a
// message at `depth`. Its data is the message's own storage, never a file:
// a message too deep or one the source cannot open is left out (its
// properties stay in a full copy). Held apart like a folder's message: one
// whose read faults is left out, and `attachment` is then released, not
// freed.
void WriteAttachedMessage(SourceItemPtr& attachment, int p, const std::string& position, const ChunkPass& pass,
                          int depth, AttachedMessageWriter writeMessage) {
  ManifestWriter& out = pass.Out();
  int fileCounter = 0;
  const PropsTarget target = TargetFor(pass, position, &fileCounter);
  SourceItemPtr attached;
  if (depth < kMaxAttachedMessageDepth && attachment->AttachedMessage(attached) != Got::kValue) attached.reset();
  const ManifestWriter::Mark mark = out.Here();
  if (!attached) {
    // Its properties alone still make an attachment; nothing at all does not.
    if (!pass.fullCopy || !WriteBareAttachment(*attachment, p, target)) {
      out.Rewind(mark);
      NoteLeftOut(platform::FormatText(kLeftOutAttachedMessage, p + 1));
    }
    return;
  }
  auto step = [&] {
    std::string name = ReadPropertyText(*attachment, kEntryAttachLongFilename);
    if (name.empty()) name = ReadPropertyText(*attachment, kEntryAttachDisplayName);
    if (name.empty()) name = StripSubjectMarker(ReadPropertyText(*attached, kEntrySubject));
    if (name.empty()) name = platform::FormatText("attachment_%03d.bin", p + 1);
    out.BeginMessageAttachment(name);
    const size_t noted = LeftOutNoted();
    writeMessage(*attached, pass, position, &fileCounter, depth + 1);
    PrefixLeftOutSince(noted, platform::FormatText(kLeftOutInAttachedMessage, p + 1));
    if (pass.fullCopy) WriteItemProps(*attachment, 0, PropOwner::kAttachment, target);
    out.EndObject();
  };
  if (!RunGuardedStep(kPlaceAttachedMessage, step)) {
    out.Rewind(mark);
    NoteLeftOut(platform::FormatText(kLeftOutAttachedMessage, p + 1));
    (void)attached.release();  // the read faulted on it: freeing it could fault again
    (void)attachment.release();
  }
}

// The object of the data attachment at position `p`: its file, named after
// `position`, when its data can be had; else, in a full copy only, its
// object without a file. A full copy adds its properties.
void WriteDataAttachment(SourceItem& attachment, int p, const std::string& position,
                         const std::string& contentId, const ChunkPass& pass) {
  ManifestWriter& out = pass.Out();
  uint64_t size = 0;
  const bool sizeRead = attachment.DataSize(size) == Got::kValue;
  const bool sized = sizeRead && size > 0;
  const std::string file = position + ".bin";
  const bool hasFile =
      sized && !pass.fileFolder.empty() && MakeAttachmentFile(attachment, size, pass.fileFolder + file, pass);
  // An empty attachment has no data to lose; one whose data does not read has.
  const bool dataLost = !pass.fileFolder.empty() && (!sizeRead || (sized && !hasFile));
  int fileCounter = 0;
  const PropsTarget target = TargetFor(pass, position, &fileCounter);
  if (hasFile) {
    out.BeginFileAttachment(pass.attachmentFolder + file, ReadAttachmentName(attachment, p), contentId,
                            ReadPropertyText(attachment, kEntryAttachMimeTag));
    if (pass.fullCopy) WriteItemProps(attachment, 0, PropOwner::kAttachment, target);
    out.EndObject();
    return;
  }
  const ManifestWriter::Mark mark = out.Here();
  if (pass.fullCopy && WriteBareAttachment(attachment, p, target)) {
    if (dataLost) NoteLeftOut(platform::FormatText(kLeftOutAttachmentData, p + 1));
    return;
  }
  out.Rewind(mark);
  if (pass.fullCopy) {
    NoteLeftOut(platform::FormatText(kLeftOutAttachment, p + 1));
  } else if (dataLost) {
    NoteLeftOut(platform::FormatText(kLeftOutAttachmentData, p + 1));
  }
}

}  // namespace

int WriteAttachments(SourceItem& message, const ChunkPass& pass, const std::string& filePrefix, int depth,
                     AttachedMessageWriter writeMessage) {
  const int count = AttachmentCountOf(message);
  for (int p = 0; p < count; ++p) {
    SourceItemPtr attachment = AttachmentOf(message, p);
    if (!attachment) continue;
    const std::string position = filePrefix + platform::FormatText("_a%03d", p + 1);
    // Images shown inline are left out without images; nothing of them is read.
    const std::string contentId = ReadPropertyText(*attachment, kEntryAttachContentId);
    if (!pass.includeImages && !contentId.empty()) continue;
    if (IsAttachedMessage(*attachment)) {
      WriteAttachedMessage(attachment, p, position, pass, depth, writeMessage);
    } else {
      WriteDataAttachment(*attachment, p, position, contentId, pass);
    }
  }
  return count;
}

}  // namespace tovrin
