// Property context (PC): a property bag stored as a B-tree-on-heap of
// (property id -> type, value or reference). Values up to four bytes sit in
// the record; larger ones in the heap, or in a sub-node beyond 3,580 bytes.
#pragma once

#include <string>

#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/node_parts.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ltp/read_value.h"
#include "pstformat/ltp/subnode_values.h"

namespace pstformat {

// Writes `bag` as a PC: heap blocks go out through `w` as a data tree; large
// values are streamed into sub-nodes named with `nids`. Fails with kIo, or
// kBadInput for a value of a type the format does not define.
Result<NodeParts> WritePropertyContext(NdbWriter& w, const PropertyBag& bag, LocalNids& nids);

// Reads a PC from its data blocks; kDamaged when it is damaged.
Status ReadPropertyContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, PropertyBag& bag);

// Stores one variable-size value: in the heap when small, else in a new
// sub-node. Returns the HNID. Shared by PCs and TCs.
Result<uint32_t> StoreValue(NdbWriter& w, HeapSink& heap, const PropValue& v, LocalNids& nids, NodeParts& parts);

struct PcReadOptions {
  // Values kept in sub-nodes are checked but left unread (ReadProp).
  bool deferLargeValues = false;
  // Values of types the format does not define are listed without their
  // value (present false, nothing read) rather than failing the context, so
  // that a reader can leave them out and say so; empty records (id and type
  // 0) are passed over.
  bool listUndefinedTypes = false;
  // Keys out of order are read in order rather than refused (ReadBth).
  bool sortKeys = false;
};

// Reads the PC in `heap` into `out`, in property id order: values of four
// bytes or fewer in their natural size, the others resolved (or deferred).
// Fails with kDamaged on damage, kIo when a value cannot be read.
Status ReadProperties(const HeapReader& heap, const SubnodeValues& values, const PcReadOptions& options,
                           ReadPropList& out);

}  // namespace pstformat
