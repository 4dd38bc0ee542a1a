#include "tools/pst_writer/messaging/message.h"

#include "tools/pst_writer/ltp/property_context.h"
#include "tools/pst_writer/ltp/table_context.h"
#include "tools/pst_writer/messaging/store_layout.h"

namespace pstw {

namespace {
constexpr uint16_t kPidMessageSize = 0x0E08;
constexpr uint16_t kPidAttachDataObject = 0x3701;
constexpr uint16_t kPidRenderingPosition = 0x370B;
constexpr uint32_t kNoRenderingPosition = 0xFFFFFFFF;

// An attachment's property context. For an attached message the 0x3701
// value is an object: the heap holds the sub-node id of the message and
// its size, and the message itself, with its own tables and attachments,
// becomes that sub-node of the attachment.
NodeParts WriteAttachmentParts(NdbWriter& w, const AttachmentModel& a) {
  LocalNids own;
  if (!a.embedded) return WritePropertyContext(w, a.props, own);
  const Nid inner = own.Next(kNidTypeNormalMessage);
  const NodeParts message = WriteMessageParts(w, *a.embedded);
  const auto size = a.embedded->props.find(kPidMessageSize);
  Bytes object;
  Append32(object, inner);
  Append32(object, size != a.embedded->props.end() && size->second.data.size() >= 4
                       ? Get32(size->second.data.data())
                       : 0);
  PropertyBag bag = a.props;
  bag[kPidAttachDataObject] = PropValue{kPtObject, object, {}};
  NodeParts parts = WritePropertyContext(w, bag, own);
  parts.subs.push_back({inner, message.data, w.WriteSubnodeTree(message.subs)});
  return parts;
}
}  // namespace

NodeParts WriteMessageParts(NdbWriter& w, const MessageModel& m) {
  LocalNids nids;
  NodeParts parts = WritePropertyContext(w, m.props, nids);

  // The recipient table always exists, empty or not; rows are numbered.
  Table recipients = MakeTable(RecipientTableColumns());
  for (size_t i = 0; i < m.recipients.size(); ++i)
    recipients.rows.push_back({static_cast<uint32_t>(i), m.recipients[i]});
  NodeParts rt = WriteTableContext(w, recipients, nids);
  parts.subs.push_back({kNidRecipientTable, rt.data, w.WriteSubnodeTree(rt.subs)});

  if (!m.attachments.empty()) {
    Table attachments = MakeTable(AttachmentTableColumns());
    for (const auto& a : m.attachments) {
      Nid nid = nids.Next(kNidTypeAttachment);
      NodeParts ap = WriteAttachmentParts(w, a);
      parts.subs.push_back({nid, ap.data, w.WriteSubnodeTree(ap.subs)});
      TableRow row{nid, {}};
      for (uint16_t id : {uint16_t{0x0E20}, uint16_t{0x3704}, uint16_t{0x3705}}) {
        auto it = a.props.find(id);
        if (it != a.props.end()) row.values[id] = it->second;
      }
      row.values[kPidRenderingPosition] = MakeInt32(kNoRenderingPosition);
      attachments.rows.push_back(row);
    }
    NodeParts at = WriteTableContext(w, attachments, nids);
    parts.subs.push_back({kNidAttachmentTable, at.data, w.WriteSubnodeTree(at.subs)});
  }
  return parts;
}

PropertyBag ContentsRowValues(const MessageModel& m) {
  PropertyBag row;
  for (uint32_t tag : ContentsTableColumns()) {
    auto it = m.props.find(static_cast<uint16_t>(tag >> 16));
    if (it != m.props.end() && it->second.sourceFile.empty()) row[it->first] = it->second;
  }
  return row;
}

}  // namespace pstw
