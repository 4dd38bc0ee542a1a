#include "pstformat/messaging/message.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/store_layout.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
NodeParts WriteMessagePartsOrThrow(NdbWriter& w, const MessageModel& m);

constexpr uint16_t kPidMessageSize = 0x0E08;
constexpr uint16_t kPidAttachDataObject = 0x3701;
constexpr uint16_t kPidRenderingPosition = 0x370B;
constexpr uint32_t kNoRenderingPosition = 0xFFFFFFFF;
// A table has at most this many columns: the column count is one byte.
constexpr size_t kMaxTableColumns = 255;

// The writer's own columns and then the extra ones (sorted, each once), by
// tag, as far as a table holds them, each tag once.
Table TableWith(const std::vector<uint32_t>& own, const std::vector<uint32_t>& extra) {
  if (extra.empty()) return OrThrow(MakeTable(own));
  std::vector<uint32_t> tags = own;
  for (uint32_t t : extra) {
    if (tags.size() >= kMaxTableColumns) break;
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  }
  return OrThrow(MakeTable(tags));
}

// The last few table layouts a thread made for one kind of table, with the
// extra columns each was made for (sorted, each once): messages mostly have
// the extra columns of a message shortly before them (a recipient of
// another kind brings its own few), and laying out a table for each was
// needless work. The extra columns come with every row's raw properties,
// so the same columns repeat once per row: compared as they came, a message
// with one recipient more than the one before missed the layout it shares
// with it. A layout stays where it is until it is replaced, never moved.
struct RecentLayouts {
  struct Entry {
    bool made = false;
    std::vector<uint32_t> extra;
    Table table;
  };
  std::array<Entry, 4> entries;
  size_t next = 0;  // the entry the next new layout replaces
  std::vector<uint32_t> scratch;
  // The extra columns as the last message gave them and the entry they
  // came to: the next message mostly gives the very same, found without
  // sorting them.
  std::vector<uint32_t> lastGiven;
  size_t lastEntry = SIZE_MAX;
};

const Table& TableWith(const std::vector<uint32_t>& own, const std::vector<uint32_t>& extra, RecentLayouts& recent) {
  if (recent.lastEntry < recent.entries.size() && recent.entries[recent.lastEntry].made && recent.lastGiven == extra) {
    return recent.entries[recent.lastEntry].table;
  }
  recent.lastEntry = SIZE_MAX;
  recent.lastGiven = extra;
  std::vector<uint32_t>& wanted = recent.scratch;
  wanted.assign(extra.begin(), extra.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  for (size_t i = 0; i < recent.entries.size(); ++i) {
    if (recent.entries[i].made && recent.entries[i].extra == wanted) {
      recent.lastEntry = i;
      return recent.entries[i].table;
    }
  }
  RecentLayouts::Entry& e = recent.entries[recent.next];
  e.made = false;
  e.table = TableWith(own, wanted);
  std::swap(e.extra, wanted);
  e.made = true;
  recent.lastEntry = recent.next;
  recent.next = (recent.next + 1) % recent.entries.size();
  return e.table;
}

thread_local RecentLayouts lastRecipientTable, lastAttachmentTable;

// What an attachment's table row shows: its properties that are columns of
// the table, less its data and the values that live in files or sub-nodes
// of its own.
const PropValue* AttachmentCell(const PropertyBag& props, uint16_t id) {
  static const PropValue kNoPosition = MakeInt32(kNoRenderingPosition);
  auto it = props.find(id);
  if (it != props.end() && id != kPidAttachDataObject && it->second.sourceFile.empty() &&
      it->second.type != kPtObject) {
    return &it->second;
  }
  return id == kPidRenderingPosition ? &kNoPosition : nullptr;
}

// An attachment's property context. For an attached message the 0x3701
// value is an object: the heap holds the sub-node id of the message and
// its size, and the message itself, with its own tables and attachments,
// becomes that sub-node of the attachment.
NodeParts WriteAttachmentParts(NdbWriter& w, const AttachmentModel& a) {
  LocalNids own;
  if (!a.embedded) return OrThrow(WritePropertyContext(w, a.props, own));
  const Nid inner = own.Next(kNidTypeNormalMessage);
  const NodeParts message = WriteMessagePartsOrThrow(w, *a.embedded);
  const auto size = a.embedded->props.find(kPidMessageSize);
  Bytes object;
  Append32(object, inner);
  Append32(object, size != a.embedded->props.end() && size->second.data.size() >= 4
                       ? Get32(size->second.data.data())
                       : 0);
  PropertyBag bag = a.props;
  bag[kPidAttachDataObject] = PropValue{kPtObject, false, object, {}};
  NodeParts parts = OrThrow(WritePropertyContext(w, bag, own));
  parts.subs.push_back({inner, message.data, OrThrow(w.WriteSubnodeTree(message.subs))});
  return parts;
}
NodeParts WriteMessagePartsOrThrow(NdbWriter& w, const MessageModel& m) {
  LocalNids nids;
  NodeParts parts = OrThrow(WritePropertyContext(w, m.props, nids));

  // The recipient table always exists, empty or not; rows are numbered.
  const Table& recipients = TableWith(RecipientTableColumns(), m.recipientColumns, lastRecipientTable);
  std::vector<TableRowRef> rows;
  rows.reserve(std::max(m.recipients.size(), m.attachments.size()));
  for (size_t i = 0; i < m.recipients.size(); ++i) rows.push_back({static_cast<uint32_t>(i), &m.recipients[i]});
  NodeParts rt = OrThrow(WriteTableContext(w, recipients, rows, nids));
  parts.subs.push_back({kNidRecipientTable, rt.data, OrThrow(w.WriteSubnodeTree(rt.subs))});

  if (!m.attachments.empty()) {
    const Table& layout = TableWith(AttachmentTableColumns(), m.attachmentColumns, lastAttachmentTable);
    // An attached message lays out its own tables in the thread's layouts.
    const bool nested = std::any_of(m.attachments.begin(), m.attachments.end(),
                                    [](const AttachmentModel& a) { return a.embedded != nullptr; });
    const std::optional<Table> copy = nested ? std::optional<Table>(layout) : std::nullopt;
    const Table& attachments = copy ? *copy : layout;
    rows.clear();
    for (const auto& a : m.attachments) {
      Nid nid = nids.Next(kNidTypeAttachment);
      NodeParts ap = WriteAttachmentParts(w, a);
      parts.subs.push_back({nid, ap.data, OrThrow(w.WriteSubnodeTree(ap.subs))});
      rows.push_back({nid, &a.props, AttachmentCell});
    }
    NodeParts at = OrThrow(WriteTableContext(w, attachments, rows, nids));
    parts.subs.push_back({kNidAttachmentTable, at.data, OrThrow(w.WriteSubnodeTree(at.subs))});
  }
  return parts;
}
}  // namespace

Result<NodeParts> WriteMessageParts(NdbWriter& w, const MessageModel& m) {
  return Guard([&] { return WriteMessagePartsOrThrow(w, m); });
}

PropertyBag ContentsRowValues(const MessageModel& m, const std::vector<TableColumn>& columns) {
  PropertyBag row;
  for (const auto& c : columns) {
    auto it = m.props.find(static_cast<uint16_t>(c.tag >> 16));
    if (it != m.props.end() && it->second.sourceFile.empty() && it->second.type == (c.tag & 0xFFFF)) {
      row[it->first] = it->second;
    }
  }
  return row;
}

}  // namespace pstformat
