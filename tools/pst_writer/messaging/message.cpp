#include "tools/pst_writer/messaging/message.h"

#include "tools/pst_writer/ltp/property_context.h"
#include "tools/pst_writer/ltp/table_context.h"
#include "tools/pst_writer/messaging/store_layout.h"

namespace pstw {

namespace {
constexpr uint16_t kPidRenderingPosition = 0x370B;
constexpr uint32_t kNoRenderingPosition = 0xFFFFFFFF;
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
      LocalNids own;
      NodeParts ap = WritePropertyContext(w, a, own);
      parts.subs.push_back({nid, ap.data, w.WriteSubnodeTree(ap.subs)});
      TableRow row{nid, {}};
      for (uint16_t id : {uint16_t{0x0E20}, uint16_t{0x3704}, uint16_t{0x3705}}) {
        auto it = a.find(id);
        if (it != a.end()) row.values[id] = it->second;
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
