// Reading property contexts.
#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/value_loader.h"

namespace pstformat {

// Checks the client signature, reads the B-tree-on-heap under the heap's user root, then turns
// each record into a ReadProp. Undefined types follow `options`. Types of four bytes or fewer are
// copied from the record. Every other type is resolved through the ValueLoader, or only checked
// when deferral is on.
Status ReadProperties(const HeapReader& heap, const SubnodeValues& values, const PcReadOptions& options,
                           ReadPropList& out) {
  out.clear();
  if (heap.clientSig() != kClientSigPc) return Damaged("heap is not a property context");
  BthRecords records;
  Status err = ReadBth(heap, heap.userRoot(), records, options.sortKeys);
  if (!err) return err;
  // Each record is a 2-byte property id key and 6 data bytes: a 2-byte type, then 4 bytes holding
  // either the value itself or its reference.
  if (records.keySize != 2 || records.dataSize != 6) return Damaged("property context has a bad record size");
  ValueLoader loader(heap, values);
  out.reserve(records.count());
  for (size_t i = 0; i < records.count(); ++i) {
    ReadProp p;
    p.id = Get16(records.key(i));
    p.type = Get16(records.data(i));
    const uint8_t* field = records.data(i) + 2;
    const uint32_t ref = Get32(field);
    if (!IsDefinedType(p.type)) {
      // A record of id 0 and type 0 is an empty slot that some writers
      // leave, not a property: there is nothing of it to list.
      if (options.listUndefinedTypes && p.id == 0 && p.type == 0) continue;
      if (options.listUndefinedTypes) {
        p.present = false;
        out.push_back(std::move(p));
        continue;
      }
      return Damaged("property " + Hex(p.id) + " has type " + Hex(p.type) + ", which the format does not define");
    }
    if (IsInlineInRecord(p.type)) {
      // Only FixedSize bytes of the 4-byte field are kept: a Boolean keeps 1, an Int16 keeps 2.
      p.data.assign(field, field + FixedSize(p.type));
      out.push_back(std::move(p));
      continue;
    }
    Bid data = 0;
    uint64_t size = 0;
    // Deferral applies only to a non-zero reference that is not a HID (so it names a sub-node) and
    // that Check accepts. A zero-size value is claimed but not deferred, and is kept as empty
    // data.
    if (options.deferLargeValues && ref != 0 && !IsHid(ref) && values.Check(ref, data, size)) {
      err = loader.Claim(ref);
      if (err && size > 0) {
        p.deferred = data;
        p.deferredSize = size;
      }
    } else {
      // A value that would not check fails here as its full read fails.
      err = loader.Load(ref, p.data);
    }
    // The error gains the property id, so damage in one value names the property it belongs to.
    if (!err) return err.Within("property " + Hex(p.id) + ": ");
    out.push_back(std::move(p));
  }
  return {};
}

// Opens the heap over `blocks` and reads it with default options: nothing deferred, undefined
// types fail, keys out of order are refused.
Status ReadPropertyContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, PropertyBag& bag) {
  HeapReader heap;
  Status err = heap.Open(blocks);
  if (!err) return err;
  ReadPropList props;
  err = ReadProperties(heap, FunctionSubnodeValues(subnodes), PcReadOptions{}, props);
  if (!err) return err;
  // Cleared only after the heap and all its values have read, so those failures leave `bag` as it
  // was.
  bag.clear();
  for (const auto& p : props) {
    // An 8-byte fixed type is stored by reference, so its resolved bytes must be exactly 8.
    if (FixedSize(p.type) == 8 && p.data.size() != 8) return Damaged("property " + Hex(p.id) + " has a bad size");
    PropValue v;
    v.type = p.type;
    v.data.assign(p.data.begin(), p.data.end());
    bag[p.id] = std::move(v);
  }
  return {};
}

}  // namespace pstformat
