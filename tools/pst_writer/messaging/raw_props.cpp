/*
 * Lays manifest raw properties over the bags the writer derives, dropping or masking the
 * properties the writer keeps for itself. OwnedProperties lists those with the kinds of object
 * they are kept for, and FindOwned screens an id against a bitset before it scans that list. Both
 * ApplyRawProps overloads go through ApplyEach, which turns each raw property into a PropValue
 * with MakeRawValue and stores it under its plain id or the id the resolver gives. Values are
 * copied out of a const vector and moved out of an rvalue one.
 */
#include "tools/pst_writer/messaging/raw_props.h"

#include <array>
#include <span>
#include <type_traits>
#include <utility>

#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
// The owner mask for the row id and row version, which the writer keeps for every kind of object.
constexpr uint8_t kAllOwners = kOwnerStore | kOwnerFolder | kOwnerMessage | kOwnerRecipient | kOwnerAttachment |
                               kOwnerAttachedMessage;
}  // namespace

const std::vector<OwnedProperty>& OwnedProperties() {
  // Built once on first call and never changed afterwards, so the pointers FindOwned returns stay
  // valid.
  static const std::vector<OwnedProperty> owned = {
      {0x67F2, kAllOwners, 0, "a table row's id: the node or row it stands for in this file"},
      {0x67F3, kAllOwners, 0, "a table row's version, counted in this file"},
      {0x0FF9, kOwnerStore, 0, "the store's record key is the provider id that every entry id in this file names"},
      {0x35DF, kOwnerStore, 0, "says which special-folder entry ids are valid: follows the ones this file holds"},
      {0x3602, kOwnerFolder, 0, "counts the messages this file's contents table lists (some may have been left out)"},
      {0x3603, kOwnerFolder, 0, "counts the unread ones among them"},
      {0x3617, kOwnerFolder, 0, "counts the items this file's associated contents table lists"},
      {0x360A, kOwnerFolder, 0, "follows this file's hierarchy table"},
      {0x0E07, kOwnerMessage, 0x10 | 0x40,
       "its has-attachments and associated bits follow the attachments written and the table the item is listed in"},
      {0x0E1B, kOwnerMessage, 0, "follows whether the message has attachments in this file"},
      {0x3701, kOwnerAttachedMessage, 0, "the object names the attached message's sub-node in this file"},
  };
  return owned;
}

const OwnedProperty* FindOwned(uint16_t id, RawOwner owner) {
  // A bit for each property id that is owned for any kind of object: every
  // raw property is looked up, and hardly any is owned.
  static const std::array<uint64_t, 0x10000 / 64> kOwned = [] {
    std::array<uint64_t, 0x10000 / 64> bits{};
    for (const auto& o : OwnedProperties()) bits[o.id / 64] |= uint64_t{1} << (o.id % 64);
    return bits;
  }();
  // For example, id 0x0E07 is word 56, bit 7. An id that is not set here is never owned. A set id
  // still needs the scan, because its entry may be for other owners only.
  if (((kOwned[id / 64] >> (id % 64)) & 1) == 0) return nullptr;
  for (const auto& o : OwnedProperties()) {
    if (o.id == id && (o.owners & owner)) return &o;
  }
  return nullptr;
}

namespace {

// `P` is a const ManifestProp (values copied) or a ManifestProp (moved).
template <typename P>
PropValue MakeRawValue(P& p) {
  PropValue v;
  v.type = p.type();
  if constexpr (std::is_const_v<P>) {
    v.data = p.data;
    v.sourceFile = p.file;
  } else {
    v.data = std::move(p.data);
    v.sourceFile = std::move(p.file);
  }
  // A fixed-size value sits in a record or a table cell: it is read whole.
  if (!v.sourceFile.empty() && FixedSize(v.type) > 0) {
    v.data = OrThrow(v.Load());
    v.sourceFile.clear();
  }
  // Only a value whose type is kPtObject is flagged as object content.
  v.objectContent = v.type == kPtObject;
  return v;
}

template <typename P>
void ApplyEach(PropertyBag& bag, std::span<P> raw, RawOwner owner, const NameResolver& resolve,
               std::vector<uint32_t>* written) {
  for (auto& p : raw) {
    const OwnedProperty* owned = FindOwned(p.id(), owner);
    // A wholly owned property is skipped before its name is resolved or its file read, so neither
    // can throw for it.
    if (owned && owned->bits == 0) continue;
    const uint16_t id = p.named ? resolve(p) : p.id();
    const uint16_t type = p.type();
    PropValue v = MakeRawValue(p);
    if (owned) {
      // Only a 32-bit value has bits to keep.
      if (v.type != kPtInt32 || v.data.size() != 4) continue;
      auto old = bag.find(id);
      const uint32_t kept = old != bag.end() && old->second.data.size() >= 4 ? Get32(old->second.data.data()) : 0;
      // Raw bits outside the mask are kept, and the masked bits come from the old value. For
      // example, raw 0x51 over an old 0x10 with mask 0x50 gives 0x01 | 0x10 = 0x11.
      Put32(v.data.data(), (Get32(v.data.data()) & ~owned->bits) | (kept & owned->bits));
    }
    bag[id] = std::move(v);
    // The tag pairs the stored id with the raw property's own type.
    if (written != nullptr) written->push_back(PropTag(id, type));
  }
}

}  // namespace

PropValue RawValue(const ManifestProp& p) { return MakeRawValue(p); }

void ApplyRawProps(PropertyBag& bag, const std::vector<ManifestProp>& raw, RawOwner owner, const NameResolver& resolve,
                   std::vector<uint32_t>* written) {
  // A span of const elements makes MakeRawValue copy the values.
  ApplyEach(bag, std::span<const ManifestProp>(raw), owner, resolve, written);
}

void ApplyRawProps(PropertyBag& bag, std::vector<ManifestProp>&& raw, RawOwner owner, const NameResolver& resolve,
                   std::vector<uint32_t>* written) {
  // A span of non-const elements makes MakeRawValue move the bytes and file names out of `raw`.
  ApplyEach(bag, std::span<ManifestProp>(raw), owner, resolve, written);
}

}  // namespace pstformat
