#include "pstformat/ltp/property_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pstformat/ndb/errors.h"

namespace pstw {

namespace {
// Streams a value into a data tree of its own and lists it as a new sub-node.
Nid StoreInSubnode(NdbWriter& w, const PropValue& v, LocalNids& nids, NodeParts& parts, uint64_t& size) {
  DataTreeBuilder tree(w);
  if (v.sourceFile.empty()) {
    OrThrow(tree.Append(v.data.data(), v.data.size()));
  } else {
    // Plain reads into one buffer kept for the whole run: a large archive
    // has hundreds of thousands of attachment files, mostly small.
    static thread_local std::vector<uint8_t> buf(1 << 16);
    const int fd = ::open(v.sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowIo("cannot open '" + v.sourceFile + "': " + std::strerror(errno));
    for (;;) {
      const ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int e = errno;
        ::close(fd);
        ThrowIo("cannot read '" + v.sourceFile + "': " + std::strerror(e));
      }
      if (got == 0) break;
      Status appended = tree.Append(buf.data(), static_cast<size_t>(got));
      if (!appended.ok()) {
        ::close(fd);
        throw PstError(appended);
      }
    }
    ::close(fd);
  }
  size = tree.size();
  const Bid root = OrThrow(tree.Finish());
  if (root == 0) return 0;
  Nid nid = nids.Next();
  parts.subs.push_back({nid, root, 0});
  return nid;
}

uint32_t StoreValueOrThrow(NdbWriter& w, HeapSink& heap, const PropValue& v, LocalNids& nids, NodeParts& parts) {
  uint64_t size = OrThrow(v.SourceSize());
  if (size == 0) return 0;  // an empty value has no storage
  if (v.sourceFile.empty() && size <= kMaxHeapAlloc) return OrThrow(heap.Allocate(v.data));
  return StoreInSubnode(w, v, nids, parts, size);
}
}  // namespace

Result<uint32_t> StoreValue(NdbWriter& w, HeapSink& heap, const PropValue& v, LocalNids& nids, NodeParts& parts) {
  return Guard([&] { return StoreValueOrThrow(w, heap, v, nids, parts); });
}

Result<NodeParts> WritePropertyContext(NdbWriter& w, const PropertyBag& bag, LocalNids& nids) {
  return Guard([&]() {
    NodeParts parts;
    HeapBuilder heap(kClientSigPc);
    // Each property's record, two bytes of id, two of type and four of
    // value or heap id, laid end to end: the bag is in id order already.
    Bytes records;
    records.reserve(bag.size() * 8);
    for (const auto& [id, v] : bag) {
      OrThrow(RequireDefinedType(id, v.type));
      uint32_t cell = 0;
      uint32_t fixed = FixedSize(v.type);
      if (fixed > 0 && fixed <= 4) {
        uint8_t bytes[4] = {};
        for (size_t i = 0; i < v.data.size() && i < 4; ++i) bytes[i] = v.data[i];
        cell = Get32(bytes);
      } else if (fixed == 8) {
        cell = OrThrow(heap.Allocate(v.data));
      } else if (v.type == kPtObject && v.objectContent) {
        // The object's content is a sub-node of its own; the value names it
        // and gives its size.
        uint64_t size = 0;
        const Nid nid = StoreInSubnode(w, v, nids, parts, size);
        if (nid == 0) continue;  // an object without content is no object
        Bytes ref;
        Append32(ref, nid);
        Append32(ref, static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu)));
        cell = OrThrow(heap.Allocate(ref));
      } else {
        cell = StoreValueOrThrow(w, heap, v, nids, parts);
      }
      Append16(records, id);
      Append16(records, v.type);
      Append32(records, cell);
    }
    heap.SetUserRoot(OrThrow(BuildSortedBth(heap, 2, 6, records)));
    parts.data = OrThrow(w.WriteDataTree(heap.Build()));
    return parts;
  });
}

}  // namespace pstw
