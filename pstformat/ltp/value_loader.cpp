#include "pstformat/ltp/value_loader.h"

#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstw {

namespace {
void Assign(ValueBytes& out, const uint8_t* p, size_t size) { out.assign(p, p + size); }
void Assign(Bytes& out, const uint8_t* p, size_t size) { out.assign(p, p + size); }
void Take(ValueBytes& out, Bytes&& bytes) { out = std::move(bytes); }
void Take(Bytes& out, Bytes&& bytes) { out = std::move(bytes); }
}  // namespace

std::string ValueLoader::Claim(Nid nid) {
  if (!claimed_.insert(nid).second) return "sub-node " + Hex(nid) + " holds more than one value";
  return {};
}

template <typename Out>
std::string ValueLoader::LoadInto(uint32_t hnid, Out& out) {
  out.clear();
  if (hnid == 0) return {};
  if (IsHid(hnid)) {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (!heap_.Find(hnid, p, size)) return "dangling heap reference " + Hex(hnid);
    heapBytes_ += size;
    if (heapBytes_ > heap_.byteSize()) return "values reference the same heap bytes over and over";
    Assign(out, p, size);
    return {};
  }
  std::string err = Claim(hnid);
  if (!err.empty()) return err;
  Bytes bytes;
  try {
    if (!values_.Read(hnid, bytes)) return "value in missing sub-node " + Hex(hnid);
  } catch (const PstError& e) {
    return e.what();
  }
  Take(out, std::move(bytes));
  return {};
}

std::string ValueLoader::Load(uint32_t hnid, ValueBytes& out) { return LoadInto(hnid, out); }
std::string ValueLoader::Load(uint32_t hnid, Bytes& out) { return LoadInto(hnid, out); }

}  // namespace pstw
