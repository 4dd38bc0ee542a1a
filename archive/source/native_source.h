// Our own reader (the format core's StoreReader and message-part readers)
// as an archive source, linked into the engine. It reads the file itself and nothing else: a file it
// refuses fails to open, an item whose structures do not read fails its
// reads; the fallback source hands those to libpff.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/source/archive_source.h"

namespace tovrin {

// How an item is reached from an item of the node B-tree: that item's
// identifier, then the steps ('a' attachment i, 'r' the recipients, 'i' an
// attachment's message), so that another reader can find the same item.
struct ItemRoute {
  uint32_t rootId = 0;
  std::vector<std::pair<char, int>> steps;
};

class NativeItem : public SourceItem {
 public:
  // What a read needs of an item: its values (and a message's sub-nodes),
  // its recipients table, its attachment list.
  enum Need : uint8_t { kValues = 1, kRecipientsTable = 2, kAttachmentList = 4 };

  // Reads what `need` names now; false when it does not read (the item's
  // reads of it then fail). Folders and the store always answer true: their
  // lists come from the node B-tree whatever their values.
  virtual bool Readable(uint8_t need) = 0;
  // Why Readable last answered false; empty while it never did.
  virtual const std::string& Failure() const = 0;
  // Whether what the item found is damage that loops (pstformat's
  // Status::loops): Failure, or while that is empty the last failed read.
  virtual bool FoundLoop() const = 0;
  virtual const ItemRoute& Route() const = 0;
  // The first damage the item's reads went past: a block whose trailer was
  // wrong but whose CRC proved its data intact, as libpff reads it. Empty
  // while there was none.
  virtual const std::string& Damage() const = 0;
};

// Opens `path` with our reader; null with `error` set when it refuses it.
// `damage`, when given, gets the first damage the open went past, as
// NativeItem::Damage tells it; `loop`, whether a refusal is for damage that
// loops, as NativeItem::FoundLoop tells it.
ArchiveSourcePtr OpenNativeSource(const std::string& path, std::string& error, std::string* damage = nullptr,
                                  bool* loop = nullptr);

// How many nodes the node B-tree of a source OpenNativeSource opened holds;
// 0 for another source.
size_t NativeNodeCount(const ArchiveSource& source);

}  // namespace tovrin
