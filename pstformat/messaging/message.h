// A message as the store writes it: its own property bag, one bag per
// recipient row and one per attachment (an attachment's data is its 0x3701
// value, which may name a file so that it is streamed, or an attached
// message). Everything is written through the property-context and table
// code; a message is only a node whose sub-nodes are its recipient table,
// attachment table and attachments, and an attached message is the same
// again as a sub-node of its attachment.
#pragma once

#include <memory>
#include <vector>

#include "pstformat/ltp/node_parts.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ltp/table_context.h"

namespace pstformat {

struct MessageModel;

struct AttachmentModel {
  PropertyBag props;
  // An attached message (attach method 5): written as a sub-node of the
  // attachment that its 0x3701 object value names.
  std::unique_ptr<MessageModel> embedded;
};

struct MessageModel {
  PropertyBag props;
  std::vector<PropertyBag> recipients;
  std::vector<AttachmentModel> attachments;
  // Columns the recipient and attachment tables have beyond the writer's
  // own: the raw properties their rows were given.
  std::vector<uint32_t> recipientColumns;
  std::vector<uint32_t> attachmentColumns;
};

// Writes the message's blocks (its property context with its recipient
// table, attachment table and attachments as sub-nodes). Fails with kIo,
// or kBadInput for a value of a type the format does not define.
Result<NodeParts> WriteMessageParts(NdbWriter& w, const MessageModel& m);

// The row a message gets in its folder's contents (or associated contents)
// table: the message's values for the columns the table has.
PropertyBag ContentsRowValues(const MessageModel& m, const std::vector<TableColumn>& columns);

}  // namespace pstformat
