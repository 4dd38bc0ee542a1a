/*
 * Reads, edits and writes the EXIF block of pictures at the byte level. ReadExifBlock finds the
 * block in a JPEG's APP1 segment, in a HEIC file's Exif item or in a raw file's embedded JPEG
 * thumbnail, and returns it in the form that starts with "Exif" and two zero bytes. InjectExif
 * takes such a block, patches its orientation, resolution and image-size entries, and writes it
 * into a saved JPEG as its APP1 segment by way of a temporary file. The segment walker, the
 * byte-order readers and the TIFF directory helper are shared by these functions and by the size,
 * orientation and thumbnail readers.
 */
#include "picture/engine/exif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>


#include "picture/camera_raw.h"
#include "picture/engine/work_files.h"
#include "picture/image_format.h"
#include "picture/raw_library.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {

namespace {

namespace fs = std::filesystem;

// The largest file, in bytes, that ReadExifBlock reads whole to search for the block; a larger
// file yields no block.
constexpr size_t kMaxJpegRead = 67108863;
// The markers whose segment GetJpegImageSize takes as the frame header.
constexpr uint8_t kFrameMarkers[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                     0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};

// Big-endian readers: Be16 of bytes 0x01 0x02 is 0x0102 = 258, and BeN reads n bytes (up to 8)
// into one value.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t BeN(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// Get16 and Get32 read in the block's byte order: little-endian bytes 0x2A 0x00 give 42, and so do
// big-endian bytes 0x00 0x2A.
uint16_t Get16(const uint8_t* p, bool big) { return big ? Be16(p) : static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t Get32(const uint8_t* p, bool big) {
  return big ? Be32(p)
             : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                   static_cast<uint32_t>(p[1]) << 8 | p[0];
}
// Put16 and Put32 write in the given byte order, mirroring Get16 and Get32.
void Put16(uint8_t* p, uint16_t v, bool big) {
  p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[big ? 1 : 0] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? i : 3 - i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Walks the segments of a JPEG from offset 2. `visit` gets the marker, the
// offset of the segment's FF and its payload span; returning false stops.
// The walk ends at SOS or EOI, a byte that is not FF, a length below 2 or a
// segment passing the end.
void WalkSegments(const uint8_t* data, size_t length,
                  const std::function<bool(uint8_t, size_t, size_t, size_t)>& visit) {
  // For example, FF E1 00 10 at offset 2 gives the visitor a payload offset of 6 and a size of 14,
  // and the walk goes on at 2 + 2 + 16 = 20.
  size_t pos = 2;
  while (pos + 1 < length) {
    if (data[pos] != 0xFF) return;
    const uint8_t marker = data[pos + 1];
    // Runs of FF are fill bytes before a marker, stepped over one byte at a time.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;
    if (pos + 4 > length) return;
    const uint16_t len = Be16(data + pos + 2);
    // The length counts its own two bytes but not the marker, so a length below 2 cannot be valid.
    if (len < 2 || pos + 2 + len > length) return;
    if (!visit(marker, pos, pos + 4, static_cast<size_t>(len) - 2)) return;
    pos += 2 + len;
  }
}

// Reads the whole file only when its size lies within minSize and maxSize inclusive; a short read
// also gives false.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t minSize, size_t maxSize) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size < minSize || size > maxSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.resize(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

// This needs "Exif" followed by two zero bytes, so a span shorter than 6 bytes is never a header.
bool IsExifHeader(const uint8_t* p, size_t n) {
  return n > 5 && std::memcmp(p, "Exif\0\0", 6) == 0;
}

// The TIFF structure of an EXIF block: where it starts (after "Exif\0\0"),
// its size and its byte order.
struct ExifTiff {
  // t points into the caller's buffer and the struct owns nothing; every TIFF offset is counted
  // from t.
  uint8_t* t = nullptr;
  size_t n = 0;
  bool big = false;

  // The entries of the directory at `ifd`, or none when it does not lie
  // within the block.
  std::pair<uint8_t*, uint16_t> Entries(uint64_t ifd) const {
    // Each entry is 12 bytes and follows the 2-byte count. A directory at 8 with 3 entries needs 8
    // + 2 + 36 = 46 bytes, and the product is taken in 64 bits so it cannot wrap.
    if (ifd + 2 > n) return {nullptr, 0};
    const uint16_t count = Get16(t + ifd, big);
    if (ifd + 2 + count * 12ull > n) return {nullptr, 0};
    return {t + ifd + 2, count};
  }
};

// False when `data` is no EXIF block of at least 14 bytes with a byte order
// of "II" or "MM".
bool OpenExifTiff(uint8_t* data, size_t length, ExifTiff& tiff) {
  // The 14 bytes are the 6-byte header and the 8-byte TIFF header. The TIFF magic number is not
  // checked here; PatchExifTags and PatchExifImageSize check it themselves.
  if (length < 14 || !IsExifHeader(data, length)) return false;
  tiff.t = data + 6;
  tiff.n = length - 6;
  if (tiff.t[0] == 'I' && tiff.t[1] == 'I') tiff.big = false;
  else if (tiff.t[0] == 'M' && tiff.t[1] == 'M') tiff.big = true;
  else return false;
  return true;
}

// A box walk over a span: calls `visit(type, payloadOffset, payloadSize)`
// for every box; false when a box is malformed.
bool WalkBoxes(const uint8_t* data, size_t length, const std::function<void(const char*, size_t, size_t)>& visit) {
  // Each box starts with a 32-bit size and a four-character type. Size 1 means a 64-bit size
  // follows, and size 0 means the box runs to the end of the span. Payload offsets and sizes
  // exclude the header.
  size_t pos = 0;
  while (pos + 8 <= length) {
    uint64_t size = Be32(data + pos);
    size_t header = 8;
    if (size == 1) {
      if (pos + 16 > length) return false;
      size = BeN(data + pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = length - pos;
    }
    // A size too small for its own header, or one that passes the span, ends the walk as
    // malformed; the boxes before it have already been visited.
    if (size < header || size > length - pos) return false;
    visit(reinterpret_cast<const char*>(data + pos + 4), pos + header, static_cast<size_t>(size) - header);
    pos += static_cast<size_t>(size);
  }
  return true;
}

}  // namespace

// Only the first APP1 segment whose payload starts with the EXIF header is taken, copied with that
// header; other APP1 segments are passed over.
bool ExtractExifApp1(const uint8_t* data, size_t length, std::vector<uint8_t>& block) {
  block.clear();
  if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  bool found = false;
  WalkSegments(data, length, [&](uint8_t marker, size_t, size_t payload, size_t size) {
    if (marker == 0xE1 && IsExifHeader(data + payload, size)) {
      block.assign(data + payload, data + payload + size);
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

// Finds the top-level meta box, then its iinf and iloc boxes, and takes the ID of the Exif item.
// It reads that item's first extent from the file and rebuilds it as an EXIF header followed by
// the item's TIFF data.
bool ExtractHeicExif(const std::wstring& path, std::vector<uint8_t>& block) {
  block.clear();
  const std::string file = platform::NarrowPath(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const uint64_t fileSize = fs::file_size(file, ec);
  if (ec || fileSize <= 15) return false;

  // Top-level boxes, read header by header: the file may be large.
  uint64_t pos = 0;
  uint64_t metaPos = 0, metaSize = 0;
  bool haveMeta = false;
  while (pos + 8 <= fileSize) {
    uint8_t h[16];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(h), 8)) return false;
    uint64_t size = Be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) return false;
      size = BeN(h + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = fileSize - pos;
    }
    if (size < header || size > fileSize - pos) return false;
    if (std::memcmp(h + 4, "meta", 4) == 0) {
      // meta is a full box, so its 4 bytes of version and flags are skipped and the payload starts
      // at its child boxes.
      metaPos = pos + header + 4;
      metaSize = size - header >= 4 ? size - header - 4 : 0;
      haveMeta = true;
      break;
    }
    pos += size;
  }
  // A meta box of 8 bytes or less has no usable children, and one above the fixed cap is not read
  // into memory.
  if (!haveMeta || metaSize <= 8 || metaSize > 33554432) return false;
  std::vector<uint8_t> meta(static_cast<size_t>(metaSize));
  in.seekg(static_cast<std::streamoff>(metaPos));
  if (!in.read(reinterpret_cast<char*>(meta.data()), static_cast<std::streamsize>(metaSize))) return false;

  size_t iinfPos = 0, iinfSize = 0, ilocPos = 0, ilocSize = 0;
  bool haveIinf = false, haveIloc = false;
  WalkBoxes(meta.data(), meta.size(), [&](const char* type, size_t p, size_t s) {
    if (std::memcmp(type, "iinf", 4) == 0) iinfPos = p, iinfSize = s, haveIinf = true;
    if (std::memcmp(type, "iloc", 4) == 0) ilocPos = p, ilocSize = s, haveIloc = true;
  });
  if (!haveIinf || !haveIloc || iinfSize <= 5 || ilocSize <= 7) return false;

  // Item info: the first "infe" of version 2 or more whose type is "Exif".
  const uint8_t* inf = meta.data() + iinfPos;
  // The iinf entry count follows the 4 bytes of version and flags; it is 16 bits for version 0 and
  // 32 bits otherwise.
  const uint8_t infVersion = inf[0];
  uint32_t count = 0;
  size_t at = 0;
  if (infVersion == 0) {
    count = Be16(inf + 4);
    at = 6;
  } else {
    if (iinfSize < 8) return false;
    count = Be32(inf + 4);
    at = 8;
  }
  uint32_t exifId = 0;
  bool haveId = false;
  for (uint32_t i = 0; i < count && at + 8 <= iinfSize; ++i) {
    const uint32_t size = Be32(inf + at);
    if (size < 8 || size > iinfSize - at) break;
    if (std::memcmp(inf + at + 4, "infe", 4) == 0) {
      const uint8_t* e = inf + at;
      const uint8_t v = e[8];
      // In an infe of version 2 the item ID is 16 bits at offset 12 and the type is at 16. From
      // version 3 the ID is 32 bits and the type moves to 18. Entries below version 2 are passed
      // over.
      if (v == 2 && size >= 20 && std::memcmp(e + 16, "Exif", 4) == 0) {
        exifId = Be16(e + 12);
        haveId = true;
        break;
      }
      if (v >= 3 && size >= 22 && std::memcmp(e + 18, "Exif", 4) == 0) {
        exifId = Be32(e + 12);
        haveId = true;
        break;
      }
    }
    at += size;
  }
  if (!haveId) return false;

  // Item locations.
  const uint8_t* loc = meta.data() + ilocPos;
  const size_t n = ilocSize;
  const uint8_t v = loc[0];
  // iloc packs its field widths in nibbles: the offset and length sizes in byte 4, and the
  // base-offset size and (for versions 1 and 2) the index size in byte 5. A width of 0 reads as
  // the value 0.
  const unsigned offsetSize = loc[4] >> 4, lengthSize = loc[4] & 15, baseSize = loc[5] >> 4;
  const unsigned indexSize = (v == 1 || v == 2) ? (loc[5] & 15) : 0;
  if (offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8) return false;
  size_t p = 6;
  uint32_t items = 0;
  if (v > 1) {
    if (p + 4 > n) return false;
    items = Be32(loc + p);
    p += 4;
  } else {
    items = Be16(loc + p);
    p += 2;
  }
  auto need = [&](size_t bytes) { return p + bytes <= n; };
  // Every item must be parsed to move p forward, even items other than the Exif item, because
  // entries carry no length of their own.
  for (uint32_t i = 0; i < items; ++i) {
    const unsigned idSize = v > 1 ? 4 : 2;
    if (!need(idSize)) return false;
    const uint32_t id = static_cast<uint32_t>(BeN(loc + p, idSize));
    p += idSize;
    unsigned method = 0;
    if (v == 1 || v == 2) {
      if (!need(2)) return false;
      method = Be16(loc + p) & 15;
      p += 2;
    }
    if (!need(2 + baseSize + 2)) return false;
    p += 2;
    const uint64_t base = BeN(loc + p, baseSize);
    p += baseSize;
    const uint16_t extents = Be16(loc + p);
    p += 2;
    uint64_t firstOffset = 0, firstLength = 0;
    for (uint16_t e = 0; e < extents; ++e) {
      if (!need(indexSize + offsetSize + lengthSize)) return false;
      p += indexSize;
      const uint64_t off = BeN(loc + p, offsetSize);
      p += offsetSize;
      const uint64_t len = BeN(loc + p, lengthSize);
      p += lengthSize;
      if (e == 0) firstOffset = off, firstLength = len;
    }
    if (id != exifId) continue;
    // Only construction method 0 (offsets into the file) is read, and only the first extent, so an
    // item split over several extents yields just its first part.
    if (extents == 0 || method != 0) return false;
    const uint64_t fileOffset = base + firstOffset;
    if (firstLength < 12 || firstLength > 67108864 || fileOffset > fileSize || firstLength > fileSize - fileOffset)
      return false;
    std::vector<uint8_t> item(static_cast<size_t>(firstLength));
    in.clear();
    in.seekg(static_cast<std::streamoff>(fileOffset));
    if (!in.read(reinterpret_cast<char*>(item.data()), static_cast<std::streamsize>(item.size()))) return false;
    // The item begins with a 4-byte offset to the TIFF header, counted from the end of those 4
    // bytes. The check keeps the 4-byte magic test, and a few bytes more, inside the item.
    const uint32_t tiff = Be32(item.data());
    if (static_cast<uint64_t>(tiff) + 12 > item.size()) return false;
    const uint8_t* t = item.data() + 4 + tiff;
    if (!(std::memcmp(t, "II\x2A\0", 4) == 0 || std::memcmp(t, "MM\0\x2A", 4) == 0)) return false;
    block.assign({'E', 'x', 'i', 'f', 0, 0});
    const uint8_t* end = item.data() + item.size();
    block.insert(block.end(), t, end);
    WriteRawLog("heic exif '%s': item=%u extent=%lld+%lld app1=%u", file.c_str(), id,
                static_cast<long long>(fileOffset), static_cast<long long>(firstLength),
                static_cast<unsigned>(block.size()));
    return true;
  }
  return false;
}

// The format is judged by the extension alone. Any format other than HEIC and raw is read whole
// and searched for a JPEG APP1 segment, so a file that is no JPEG yields no block.
bool ReadExifBlock(const std::wstring& path, std::vector<uint8_t>& block) {
  block.clear();
  const int id = GetImageFormatFromExt(path);
  const std::string file = platform::NarrowPath(path);
  if (id == IMAGE_FORMAT_HEIC) return ExtractHeicExif(path, block);
  // A raw file's block comes from its embedded thumbnail, and only when that thumbnail is a JPEG;
  // Recycle runs whether or not the file opened.
  if (id == IMAGE_FORMAT_RAW) {
    RawProcessor processor;
    bool found = false;
    if (processor.OpenFile(file, kRawMaxBufferedBytes) == LIBRAW_SUCCESS &&
        processor.UnpackThumb() == LIBRAW_SUCCESS) {
      libraw_processed_image_t* thumb = processor.MakeThumb();
      if (thumb) {
        if (thumb->type == LIBRAW_IMAGE_JPEG) found = ExtractExifApp1(thumb->data, thumb->data_size, block);
        processor.Release(thumb);
      }
    }
    processor.Recycle();
    return found;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(file, bytes, 5, kMaxJpegRead)) return false;
  return ExtractExifApp1(bytes.data(), bytes.size(), block);
}

// Works on the first directory only. The orientation entry (274) is set to 1 because the pixels
// already stand upright. The rationals that tags 282 and 283 point at become dpi over 1, and the
// entry tagged 296 gets the value 2.
void PatchExifTags(std::vector<uint8_t>& block, uint32_t dpi) {
  ExifTiff tiff;
  if (!OpenExifTiff(block.data(), block.size(), tiff)) return;
  const auto [t, n, big] = tiff;
  if (Get16(t + 2, big) != 42) return;
  const auto [entries, count] = tiff.Entries(Get32(t + 4, big));
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* e = entries + i * 12;
    const uint16_t tag = Get16(e, big);
    if (tag == 274) {
      Put16(e + 8, 1, big);
    } else if (tag == 282 || tag == 283) {
      const uint32_t off = Get32(e + 8, big);
      // The rational's 8 bytes must lie inside the block; otherwise that entry is left as it is.
      if (static_cast<uint64_t>(off) + 8 <= n) {
        Put32(t + off, dpi, big);
        Put32(t + off + 4, 1, big);
      }
    } else if (tag == 296) {
      Put16(e + 8, 2, big);
    }
  }
}

// Follows the entry tagged 0x8769 in the first directory to the sub-directory it points at. There,
// entries 0xA002 (given the width) and 0xA003 (given the height) are rewritten when they hold
// exactly one value.
void PatchExifImageSize(std::vector<uint8_t>& block, uint32_t width, uint32_t height) {
  ExifTiff tiff;
  if (!OpenExifTiff(block.data(), block.size(), tiff)) return;
  const bool big = tiff.big;
  if (Get16(tiff.t + 2, big) != 42) return;
  uint64_t exifIfd = 0;
  const auto [first, firstCount] = tiff.Entries(Get32(tiff.t + 4, big));
  for (uint16_t i = 0; i < firstCount; ++i) {
    const uint8_t* e = first + i * 12;
    if (Get16(e, big) == 0x8769 && Get32(e + 4, big) == 1) exifIfd = Get32(e + 8, big);
  }
  // Without that pointer nothing changes, and a sub-directory at offset 0 counts as absent.
  if (exifIfd == 0) return;
  const auto [sub, subCount] = tiff.Entries(exifIfd);
  for (uint16_t i = 0; i < subCount; ++i) {
    uint8_t* e = sub + i * 12;
    const uint16_t tag = Get16(e, big);
    if ((tag != 0xA002 && tag != 0xA003) || Get32(e + 4, big) != 1) continue;
    const uint32_t value = tag == 0xA002 ? width : height;
    // A SHORT that cannot hold the size becomes a LONG (both fit the entry).
    const uint16_t type = Get16(e + 2, big);
    // For example, a SHORT given a width of 70000 becomes a LONG holding 70000, while a width of
    // 4000 stays a SHORT with the unused two bytes zeroed. Entries of any other type are left
    // alone.
    if (type == 3 && value <= 0xFFFF) {
      Put16(e + 8, static_cast<uint16_t>(value), big);
      Put16(e + 10, 0, big);
    } else if (type == 3 || type == 4) {
      Put16(e + 2, 4, big);
      Put32(e + 8, value, big);
    }
  }
}

bool InsertApp1Segment(const std::wstring& jpegPath, const std::vector<uint8_t>& block) {
  // The segment's length field counts itself and must fit in 16 bits, so the block can be at most
  // 65533 bytes.
  if (block.empty() || block.size() + 2 > 65535) return false;
  const std::string file = platform::NarrowPath(jpegPath);
  std::vector<uint8_t> old;
  if (!ReadFile(file, old, 4, SIZE_MAX) || old[0] != 0xFF || old[1] != 0xD8) return false;

  // The new segment goes after any leading APP0 segments. When the segment right after them is an
  // APP1, it is dropped so an existing EXIF block is replaced rather than doubled. Any other
  // segment there is kept, and the new one goes before it.
  size_t insertAt = 2, replaceFrom = 0, replaceTo = 0;
  if (old.size() >= 6) {
    size_t pos = 2;
    while (pos + 4 <= old.size()) {
      if (old[pos] == 0xFF && old[pos + 1] == 0xFF) {
        ++pos;
        continue;
      }
      if (old[pos] != 0xFF) break;
      const uint8_t marker = old[pos + 1];
      const size_t end = pos + 2 + Be16(old.data() + pos + 2);
      if (marker == 0xE0 && end <= old.size()) {
        insertAt = pos = end;
        continue;
      }
      if (marker == 0xE1 && end <= old.size()) replaceFrom = pos, replaceTo = end;
      break;
    }
  }
  std::vector<uint8_t> out(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(insertAt));
  const size_t len = block.size() + 2;
  // For example, a block of 1000 bytes gives a length of 1002, written as 0x03 0xEA.
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  out.insert(out.end(), block.begin(), block.end());
  // With a replacement, the bytes between the insertion point and the old APP1 are kept, followed
  // by everything after that segment.
  if (replaceTo > replaceFrom) {
    out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(insertAt),
               old.begin() + static_cast<std::ptrdiff_t>(replaceFrom));
    out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(replaceTo), old.end());
  } else {
    out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(insertAt), old.end());
  }

  // Replaced through a temporary file beside it: a failed write keeps the old picture.
  std::string temp = file + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st{};
  // The temporary file takes the original's permission bits, so the replaced file keeps its mode.
  if (stat(file.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = write(fd, out.data() + done, out.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // rename replaces the original in one step, and only after every byte was written and the file
  // closed; otherwise the temporary file is removed and the original stays.
  const bool ok = done == out.size() && close(fd) == 0 && rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// The block is taken by value, so patching leaves the caller's copy as it was; a width or height
// of 0 skips the size patch.
bool InjectExif(const std::wstring& jpegPath, std::vector<uint8_t> block, uint32_t dpi, uint32_t width,
                uint32_t height) {
  if (block.empty()) return false;
  PatchExifTags(block, dpi);
  if (width != 0 && height != 0) PatchExifImageSize(block, width, height);
  const bool ok = InsertApp1Segment(jpegPath, block);
  WriteRawLog("exif inject -> '%s': len=%u ok=%d", platform::WideToUtf8(jpegPath).c_str(),
              static_cast<unsigned>(block.size()), ok ? 1 : 0);
  return ok;
}

// Copies the access and modification times, to the nanosecond, from source to target; false when
// either call fails.
bool CopyFileTimes(const std::wstring& source, const std::wstring& target) {
  struct stat st{};
  if (stat(platform::NarrowPath(source).c_str(), &st) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(AT_FDCWD, platform::NarrowPath(target).c_str(), times, 0) == 0;
}

// The payload of the first segment with that marker before the scan data; empty when there is none
// or the data is no JPEG.
std::vector<uint8_t> FindJpegMarker(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  std::vector<uint8_t> out;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
  WalkSegments(jpeg.data(), jpeg.size(), [&](uint8_t m, size_t, size_t payload, size_t size) {
    if (m != marker) return true;
    out.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(payload),
               jpeg.begin() + static_cast<std::ptrdiff_t>(payload + size));
    return false;
  });
  return out;
}

// Takes the first frame header: after a one-byte precision come a 16-bit height and a 16-bit
// width. A header shorter than 5 bytes leaves 0 x 0 and still ends the search.
JpegSize GetJpegImageSize(const std::vector<uint8_t>& jpeg) {
  JpegSize size;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return size;
  WalkSegments(jpeg.data(), jpeg.size(), [&](uint8_t m, size_t, size_t payload, size_t n) {
    if (std::find(std::begin(kFrameMarkers), std::end(kFrameMarkers), m) == std::end(kFrameMarkers)) return true;
    if (n >= 5) {
      size.height = Be16(jpeg.data() + payload + 1);
      size.width = Be16(jpeg.data() + payload + 3);
    }
    return false;
  });
  return size;
}

// Accepts either a whole JPEG, from which its first APP1 segment is used, or an EXIF block itself.
// Only the first directory is searched, for an orientation entry with one value. A nonzero
// newValue rewrites that entry in place as a SHORT, and the value it held before is returned.
int ReadExifOrientation(uint8_t* data, size_t length, int newValue) {
  if (!data || length == 0) return 0;
  if (data[0] == 0xFF) {
    if (length < 4 || data[1] != 0xD8) return 0;
    uint8_t* app1 = nullptr;
    size_t app1Size = 0;
    WalkSegments(data, length, [&](uint8_t m, size_t, size_t payload, size_t n) {
      if (m != 0xE1) return true;
      app1 = data + payload;
      app1Size = n;
      return false;
    });
    if (!app1) return 0;
    data = app1;
    length = app1Size;
  }
  ExifTiff tiff;
  if (!OpenExifTiff(data, length, tiff)) return 0;
  const auto [t, n, big] = tiff;
  const uint32_t ifd = Get32(t + 4, big);
  if (static_cast<uint64_t>(ifd) + 2 > n) return 0;
  const uint16_t count = Get16(t + ifd, big);
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = static_cast<uint64_t>(ifd) + 2 + i * 12ull;
    if (at + 12 > n) break;
    uint8_t* e = t + at;
    if (Get16(e, big) != 274 || Get32(e + 4, big) != 1) continue;
    int value = 0;
    switch (Get16(e + 2, big)) {
      // The value is read at the width the entry's type gives (one, two or four bytes, in the
      // block's order); any other type gives 0.
      case 1: case 6: value = e[8]; break;
      case 3: case 8: value = Get16(e + 8, big); break;
      case 4: case 9: value = static_cast<int>(Get32(e + 8, big)); break;
      default: value = 0;
    }
    if (newValue != 0) {
      Put16(e + 2, 3, big);
      std::memset(e + 8, 0, 4);
      Put16(e + 8, static_cast<uint16_t>(newValue), big);
    }
    return value;
  }
  return 0;
}

// The operation picks a table: 1 and 2 a right turn, 3 a half turn, 4 and 5 a left turn, 6 a
// mirror and 7 a flip; any other operation keeps the orientation. An orientation of 0 counts as 1,
// and one outside 1 to 8 comes back unchanged.
int ComposeExifOrientation(int operation, int orientation) {
  static const int kTurnRight[9] = {0, 6, 7, 8, 5, 2, 3, 4, 1};
  static const int kHalf[9] = {0, 3, 4, 1, 2, 7, 8, 5, 6};
  static const int kTurnLeft[9] = {0, 8, 5, 6, 7, 4, 1, 2, 3};
  static const int kMirror[9] = {0, 2, 1, 4, 3, 6, 5, 8, 7};
  static const int kFlip[9] = {0, 4, 3, 2, 1, 8, 7, 6, 5};
  if (orientation == 0) orientation = 1;
  if (orientation < 1 || orientation > 8) return orientation;
  switch (operation) {
    case 1: case 2: return kTurnRight[orientation];
    case 3: return kHalf[orientation];
    case 4: case 5: return kTurnLeft[orientation];
    case 6: return kMirror[orientation];
    case 7: return kFlip[orientation];
    default: return orientation;
  }
}

// Reads IFD1, the directory after the first, for the offset (tag 513) and the length (tag 514) of
// the embedded JPEG, both counted from the TIFF header.
bool LoadExifThumbnail(const std::vector<uint8_t>& jpeg, ExifThumbnail& thumbnail) {
  thumbnail.picture.Destroy();
  thumbnail.size = {};
  thumbnail.orientation = 0;
  thumbnail.kind = 0;
  std::vector<uint8_t> app1 = FindJpegMarker(jpeg, 0xE1);
  if (app1.empty()) return false;
  // The orientation is read before the checks below, so it is set even when no thumbnail is found.
  thumbnail.orientation = ReadExifOrientation(app1.data(), app1.size());
  if (app1.size() <= 30 || !IsExifHeader(app1.data(), app1.size())) return false;
  const uint8_t* t = app1.data() + 6;
  const size_t n = app1.size() - 6;
  if (t[0] != 'I' && t[0] != 'M') return false;
  const bool big = t[0] == 'M';
  const uint64_t ifd0 = Get32(t + 4, big);
  if (ifd0 + 2 > n) return false;
  const uint64_t next = ifd0 + 2 + Get16(t + ifd0, big) * 12ull;
  if (next + 4 > n) return false;
  const uint64_t ifd1 = Get32(t + next, big);
  if (ifd1 == 0 || ifd1 + 2 > n) return false;
  const uint16_t count = Get16(t + ifd1, big);
  uint64_t offset = 0, length = 0;
  bool haveOffset = false, haveLength = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = ifd1 + 2 + i * 12ull;
    if (at + 12 > n) break;
    const uint16_t tag = Get16(t + at, big), type = Get16(t + at + 2, big);
    if (Get32(t + at + 4, big) != 1 || (tag != 513 && tag != 514)) continue;
    uint64_t value;
    if (type == 3 || type == 8) value = Get16(t + at + 8, big);
    else if (type == 4 || type == 9) value = Get32(t + at + 8, big);
    else continue;
    if (tag == 513) offset = value, haveOffset = true;
    else length = value, haveLength = true;
  }
  // The whole thumbnail must lie inside the block.
  if (!haveOffset || !haveLength || length == 0 || offset + length > n) return false;
  std::vector<uint8_t> bytes(t + offset, t + offset + length);
  // An orientation in the thumbnail's own EXIF overrides the one from the main block.
  const int own = ReadExifOrientation(bytes.data(), bytes.size());
  if (own != 0) thumbnail.orientation = own;
  thumbnail.size = GetJpegImageSize(bytes);
  if (!thumbnail.picture.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_JPG)) return false;
  thumbnail.kind = 6;
  return true;
}

}  // namespace picture
