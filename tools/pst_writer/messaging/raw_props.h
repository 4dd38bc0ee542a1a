// Raw properties from the manifest laid over what the writer derives for an
// object: each replaces the value of its property, except the few that
// describe this file's own structure, which the writer keeps to itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pstformat/ltp/property.h"
#include "tools/pst_writer/manifest/manifest.h"

namespace pstformat {

// The kind of object a property belongs to, as bits so that one property
// can be the writer's for several kinds.
enum RawOwner : uint8_t {
  kOwnerStore = 0x01,
  kOwnerFolder = 0x02,
  kOwnerMessage = 0x04,
  kOwnerRecipient = 0x08,
  kOwnerAttachment = 0x10,
  kOwnerAttachedMessage = 0x20,  // an attachment holding an attached message
};

// A property (or some bits of one) that the writer sets from what this file
// holds, whatever the manifest says.
struct OwnedProperty {
  uint16_t id;
  uint8_t owners;  // RawOwner bits
  uint32_t bits;   // 0: the whole value; else only these bits of a 32-bit value
  const char* why;
};
const std::vector<OwnedProperty>& OwnedProperties();

// The owned entry for `id` on `owner`, or null.
const OwnedProperty* FindOwned(uint16_t id, RawOwner owner);

// Finds (or makes) the id a named property has in this file.
using NameResolver = std::function<uint16_t(const ManifestProp&)>;

// Lays `raw` over `bag`: each property replaces the value its id has, a
// named one under the id `resolve` gives; wholly owned properties are left
// out, and of partly owned ones the owned bits keep the value they had in
// `bag`. Values in files stay files unless their type is of fixed size.
// Adds the tags written to `written`, when given. Throws kIo when a
// fixed-size value's file cannot be read, and what `resolve` throws.
void ApplyRawProps(PropertyBag& bag, const std::vector<ManifestProp>& raw, RawOwner owner, const NameResolver& resolve,
                   std::vector<uint32_t>* written = nullptr);
// The same, with the values' bytes and file names moved out of `raw` rather
// than copied: a message's raw values are most of its bytes. What `raw`
// holds afterwards, also when this throws, is only fit to be thrown away.
void ApplyRawProps(PropertyBag& bag, std::vector<ManifestProp>&& raw, RawOwner owner, const NameResolver& resolve,
                   std::vector<uint32_t>* written = nullptr);

// The value of a raw property as the writer stores it (its file kept as a
// file where the value may be streamed).
PropValue RawValue(const ManifestProp& p);

}  // namespace pstformat
