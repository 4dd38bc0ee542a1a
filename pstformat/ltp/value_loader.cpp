/*
 * Loads property values named by an HNID, either from the context's heap or from a sub-node. The
 * byte count and the two sets live in the loader object, so its bounds hold across every Load and
 * Claim made on it: heap bytes summed over all loads may not exceed the heap's size, and each
 * sub-node, and each data tree root, can back only one value.
 */
#include "pstformat/ltp/value_loader.h"

#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

namespace {
void Assign(ValueBytes& out, const uint8_t* p, size_t size) { out.assign(p, p + size); }
void Assign(Bytes& out, const uint8_t* p, size_t size) { out.assign(p, p + size); }
void Take(ValueBytes& out, Bytes&& bytes) { out = std::move(bytes); }
void Take(Bytes& out, Bytes&& bytes) { out = std::move(bytes); }
}  // namespace

Status ValueLoader::Claim(Nid nid) {
  if (!claimed_.insert(nid).second) return LoopDamage("sub-node " + Hex(nid) + " holds more than one value");
  const Bid root = values_.DataRoot(nid);
  // The lowest bit of the root BID is cleared first, so roots differing only in that bit count as
  // the same tree.
  if (root != 0 && !dataRoots_.insert(root & ~Bid{1}).second) {
    return LoopDamage("sub-node " + Hex(nid) + " shares its data " + Hex(root) + " with another value");
  }
  return {};
}

template <typename Out>
Status ValueLoader::LoadInto(uint32_t hnid, Out& out) {
  out.clear();
  if (hnid == 0) return {};
  if (IsHid(hnid)) {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (!heap_.Find(hnid, p, size)) return Damaged("dangling heap reference " + Hex(hnid));
    heapBytes_ += size;
    // The sum is checked before the copy: with a 1000-byte heap, loads of 600 and then 600 bytes
    // fail on the second.
    if (heapBytes_ > heap_.byteSize()) return LoopDamage("values reference the same heap bytes over and over");
    Assign(out, p, size);
    return {};
  }
  // Claiming comes before reading, so a sub-node referenced twice fails without being read again.
  Status claimed = Claim(hnid);
  if (!claimed) return claimed;
  Bytes bytes;
  const Result<bool> found = values_.Read(hnid, bytes);
  if (!found) return found.error();
  if (!*found) return Damaged("value in missing sub-node " + Hex(hnid));
  Take(out, std::move(bytes));
  return {};
}

Status ValueLoader::Load(uint32_t hnid, ValueBytes& out) { return LoadInto(hnid, out); }
Status ValueLoader::Load(uint32_t hnid, Bytes& out) { return LoadInto(hnid, out); }

}  // namespace pstformat
