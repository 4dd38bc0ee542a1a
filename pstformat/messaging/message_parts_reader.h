// The reading side of a message's parts: its recipients table and its
// attachment list, found among the message's sub-nodes, and a folder's
// associated contents. Read through a StoreReader, one part at a time.
#pragma once

#include <vector>

#include "pstformat/ltp/read_value.h"
#include "pstformat/messaging/store_reader.h"
#include "pstformat/status.h"

namespace pstformat {

// A message's recipients table: a row for each recipient, and the sub-nodes
// its large values are read through (the table's own, then the message's:
// some writers put them beside the table, among the message's).
struct RecipientTable {
  NodeRef node;
  std::vector<ReadPropList> rows;
  std::vector<NodeRef> subs;
};

// The recipients table among `messageSubs`; false when the message has none.
Result<bool> ReadRecipientTable(const StoreReader& store, const std::vector<NodeRef>& messageSubs,
                                RecipientTable& out);

// The sub-node ids of a message's attachments, in the attachment table's
// row order (none without a table). `columns`, when given, gets the
// table's column tags in its order (none without a row to tell them).
Result<std::vector<Nid>> ReadAttachmentIds(const StoreReader& store, const std::vector<NodeRef>& messageSubs,
                                           std::vector<uint32_t>* columns = nullptr);

// A folder's associated contents: the rows of its associated contents
// table, whether or not their items read, else its associated messages in
// the node B-tree; in node id order.
Result<std::vector<Nid>> ReadAssociatedIds(const StoreReader& store, Nid folder);

}  // namespace pstformat
