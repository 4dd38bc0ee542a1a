#include "pstformat/ltp/property_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
// Streams a value into a data tree of its own and lists it as a new sub-node.
// A file's content is read from `fd` when given (open, `size` its length),
// else from the file opened here, to its end.
Nid StoreInSubnode(NdbWriter& w, const PropValue& v, LocalNids& nids, NodeParts& parts, uint64_t& size,
                   int fd = -1) {
  DataTreeBuilder tree(w);
  if (v.sourceFile.empty()) {
    OrThrow(tree.Append(v.data.data(), v.data.size()));
  } else {
    // Plain reads into one buffer kept for the whole run: a large archive
    // has hundreds of thousands of attachment files, mostly small, and one
    // read takes a file of known size that fits.
    static thread_local std::vector<uint8_t> buf(1 << 16);
    const bool known = fd >= 0;
    if (!known) fd = ::open(v.sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowIo("cannot open '" + v.sourceFile + "': " + std::strerror(errno));
    uint64_t left = size;
    while (!known || left > 0) {
      const size_t want = known ? static_cast<size_t>(std::min<uint64_t>(left, buf.size())) : buf.size();
      const ssize_t got = ::read(fd, buf.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int e = errno;
        if (!known) ::close(fd);
        ThrowIo("cannot read '" + v.sourceFile + "': " + std::strerror(e));
      }
      if (got == 0) break;
      left -= static_cast<uint64_t>(got);
      Status appended = tree.Append(buf.data(), static_cast<size_t>(got));
      if (!appended.ok()) {
        if (!known) ::close(fd);
        throw PstError(appended);
      }
    }
    if (!known) ::close(fd);
  }
  size = tree.size();
  const Bid root = OrThrow(tree.Finish());
  if (root == 0) return 0;
  Nid nid = nids.Next();
  parts.subs.push_back({nid, root, 0});
  return nid;
}

// A value's file, open for reading, with its size from the open file: one
// look-up of its path rather than one for the size and one for the content.
class OpenSourceFile {
 public:
  // Opened without waiting, so that a pipe named as a file never holds the
  // run up: it has no size, and an empty value is never read.
  explicit OpenSourceFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) {
      // As when the size was taken first: a file that is not there cannot
      // be read, an empty one needs no opening, any other must open.
      const int e = errno;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) ThrowIo("cannot read '" + path + "'");
      if (st.st_size == 0) return;
      ThrowIo("cannot open '" + path + "': " + std::strerror(e));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      ::close(fd_);
      ThrowIo("cannot read '" + path + "'");
    }
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~OpenSourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenSourceFile(const OpenSourceFile&) = delete;
  OpenSourceFile& operator=(const OpenSourceFile&) = delete;
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_ = 0;
};

uint32_t StoreValueOrThrow(NdbWriter& w, HeapSink& heap, const PropValue& v, LocalNids& nids, NodeParts& parts) {
  if (v.sourceFile.empty()) {
    uint64_t size = v.data.size();
    if (size == 0) return 0;  // an empty value has no storage
    if (size <= kMaxHeapAlloc) return OrThrow(heap.Allocate(v.data));
    return StoreInSubnode(w, v, nids, parts, size);
  }
  const OpenSourceFile file(v.sourceFile);
  uint64_t size = file.size();
  if (size == 0) return 0;
  return StoreInSubnode(w, v, nids, parts, size, file.fd());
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

}  // namespace pstformat
