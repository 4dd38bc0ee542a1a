/*
 * Decodes the name-to-id map's entry stream into NameEntry records. Each entry's property set
 * comes from the two fixed sets or the GUID stream, and a string entry's name comes from the
 * string stream. Bounds are checked in 64-bit arithmetic, so an offset or length past a stream
 * leaves the entry marked unknown instead of reading beyond it.
 */
#include "pstformat/messaging/name_entries.h"

#include "pstformat/ndb/bytes.h"

namespace pstformat {

const std::array<uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<uint8_t, 16> kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

std::vector<NameEntry> ReadNameEntries(const NameStreams& s) {
  std::vector<NameEntry> out;
  out.reserve(s.entriesSize / 8);
  // A trailing partial entry is dropped: a 20-byte stream gives two entries.
  for (size_t at = 0; at + 8 <= s.entriesSize; at += 8) {
    const uint8_t* e = s.entries + at;
    NameEntry n;
    n.number = Get32(e);
    const uint16_t field = Get16(e + 4);
    n.index = Get16(e + 6);
    n.isString = (field & 1) != 0;
    // The low bit flags a string name and the rest is the GUID index; field 0x0007 is a string
    // entry whose set is the first GUID at stream offset 0.
    n.guidIndex = field >> 1;
    if (n.guidIndex == 1) {
      n.guid = kPsMapi;
      n.guidKnown = true;
    } else if (n.guidIndex == 2) {
      n.guid = kPsPublicStrings;
      n.guidKnown = true;
    } else if (n.guidIndex >= 3 && (n.guidIndex - 3ull) * 16 + 16 <= s.guidsSize) {
      std::copy(s.guids + (n.guidIndex - 3u) * 16u, s.guids + (n.guidIndex - 3u) * 16u + 16, n.guid.begin());
      n.guidKnown = true;
    }
    if (n.isString && n.number + 4ull <= s.stringsSize) {
      const uint32_t length = Get32(s.strings + n.number);
      if (n.number + 4ull + length <= s.stringsSize) {
        const uint8_t* text = s.strings + n.number + 4;
        // The length is in bytes, and a trailing odd byte is skipped: a length of 5 reads two
        // UTF-16 units.
        for (uint32_t i = 0; i + 1 < length; i += 2) n.name.push_back(static_cast<char16_t>(Get16(text + i)));
        n.nameKnown = true;
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace pstformat
