// A folder's item written as one element of a manifest array, held until it
// was read whole, so that an item libpff faults on leaves no half object
// behind; and the log line that says what was left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/chunk_pass.h"
#include "archive/pstwrite/left_out.h"
#include "archive/source/archive_source.h"
#include "archive/walk/mail_walk.h"
#include "archive/walk/property_readers.h"
#include "archive/pstwrite/manifest_message.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/source_readers.h"
#include "platform/format.h"

namespace tovrin {

// The guard place of a folder's item.
inline constexpr char kPlaceWriteMessage[] = "write_message";

// What became of an item written as an element of an array.
enum class ItemOutcome { kWritten, kNoItem, kFault, kUnreadable };

// What of an item's class WriteItemElement must see to before it writes it.
// An item that is not an e-mail by its type is left out unless its class
// and some other property of it can be read: the writer makes a note of an
// item without a class, so that a damaged item (one whose data is another
// node's, which libpff may even call a folder) would come back from the
// copy as an e-mail the source never had.
enum class ClassCheck {
  kNone,     // an e-mail, or an item no class is asked of
  kHas,      // not an e-mail; the walk knows that it has a class
  kRead,     // not an e-mail; its class is read to know
  kMissing,  // not an e-mail; the walk found no class, or no message of its own
};

// The check for a folder's item of the walk's type `type`. The walk read
// the class of every item of no type or of a folder's type and marked those
// without one kItemUnreadable; a type that only a class tells has one.
// Any other is read again.
inline ClassCheck ClassCheckFor(uint8_t type) {
  if (IsEmailItemType(type)) return ClassCheck::kNone;
  if (type == kItemUnreadable) return ClassCheck::kMissing;
  if (type == kSourceTypeUndefined || type == kSourceTypeFolder || IsTypeOfClass(type)) return ClassCheck::kHas;
  return ClassCheck::kRead;
}

// Writes the item numbered `number` (fetched by `fetch`, which returns a
// SourceItemPtr, null when there is none) as the next element of the array
// being written, after the class check `check`. Returns what became of it;
// on anything but kWritten the manifest is as it was before. `leftOut`
// gets what of a written item was left out (left_out.h).
template <class Fetch>
ItemOutcome WriteItemElement(const ChunkPass& pass, int32_t number, const Fetch& fetch, ClassCheck check,
                             std::vector<std::string>& leftOut) {
  ManifestWriter& out = pass.Out();
  const ManifestWriter::Mark mark = out.Here();
  SourceItemPtr item;
  int fileCounter = 0;
  bool blank = false;
  const std::string prefix = platform::FormatText("m%05d", number);
  leftOut.clear();
  const LeftOutScope scope(&leftOut);
  const bool needsClass = check != ClassCheck::kNone;
  auto step = [&] {
    item = fetch();
    if (item && (check == ClassCheck::kMissing ||
                 (check == ClassCheck::kRead && ReadRecordText(*item, 0, kEntryMessageClass).empty()))) {
      blank = true;
      return;
    }
    if (item) blank = WriteMessageObject(*item, pass, prefix, &fileCounter, 0) == 0;
  };
  if (!RunGuardedStep(kPlaceWriteMessage, step)) {
    out.Rewind(mark);
    leftOut.clear();
    (void)item.release();  // the read faulted on it: freeing it could fault again
    return ItemOutcome::kFault;
  }
  if (blank && needsClass) {
    out.Rewind(mark);
    leftOut.clear();
    return ItemOutcome::kUnreadable;
  }
  return item ? ItemOutcome::kWritten : ItemOutcome::kNoItem;
}

// Says what was left out (the log event "write_skip" with the item's folder
// and index for an item left out whole, "write_left_out" for each part of a
// written one) and adds it to the pass's list, on the conversion thread and
// in the items' order. Returns true when the item was written.
bool ReportItemOutcome(ItemOutcome outcome, const WalkFolder& folder, int32_t index,
                       const std::vector<std::string>& leftOut, const ChunkPass& pass);

// WriteItemElement on the conversion thread, with its report, the manifest
// flushed after a written element. Returns true when it was written.
template <class Fetch>
bool WriteItem(const ChunkPass& pass, int32_t number, const Fetch& fetch, const WalkFolder& folder, int32_t index,
               ClassCheck check = ClassCheck::kNone) {
  std::vector<std::string> leftOut;
  const ItemOutcome outcome = WriteItemElement(pass, number, fetch, check, leftOut);
  const bool written = ReportItemOutcome(outcome, folder, index, leftOut, pass);
  if (written) pass.manifest->FlushIfLarge();
  return written;
}

}  // namespace tovrin
