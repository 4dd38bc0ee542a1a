// What a conversion leaves out of a damaged source: a value, an attachment
// or a whole item that cannot be written as the source holds it. The code
// that writes one item notes each thing it leaves out, on whichever thread
// writes it; the conversion thread then says, in the items' order, which
// item it belonged to (the engine log's "write_left_out" line and the
// caller's list, GetLastLeftOut in pst_export.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

// What is said of each part of an item left out (conversion_types.h has
// what is said of a whole item).
inline constexpr char kLeftOutAttachment[] = "attachment %d: neither its data nor its properties could be read";
inline constexpr char kLeftOutAttachmentData[] = "attachment %d: its data could not be read";
inline constexpr char kLeftOutAttachedMessage[] = "attachment %d: the attached message could not be read";
inline constexpr char kLeftOutValue[] = "property 0x%04X of the %s: %s";
inline constexpr char kLeftOutInAttachedMessage[] = "attachment %d, the attached message: ";
inline constexpr char kLeftOutDate[] = "its date, which lies past the year 9999";
inline constexpr char kLeftOutUnreadableValue[] = "its value could not be read";
inline constexpr char kLeftOutEntry[] = "entry %d of the %s: it could not be read";
inline constexpr char kLeftOutNameless[] =
    "named properties of the %s whose ids the source's name-to-id map does not name: %d (%s)";

// While it lives, NoteLeftOut on this thread adds to `sink`; the scope it
// replaced comes back when it ends.
class LeftOutScope {
 public:
  explicit LeftOutScope(std::vector<std::string>* sink);
  ~LeftOutScope();
  LeftOutScope(const LeftOutScope&) = delete;
  LeftOutScope& operator=(const LeftOutScope&) = delete;

 private:
  std::vector<std::string>* previous_;
};

// Notes that `what` (with why) was left out of the item being written; does
// nothing outside a LeftOutScope.
void NoteLeftOut(std::string what);

// How many notes this thread's scope holds so far (0 outside a scope).
size_t LeftOutNoted();

// Puts `prefix` before every note this thread's scope gained since it held
// `from` (LeftOutNoted): what a part of the item left out, said as that
// part's.
void PrefixLeftOutSince(size_t from, const std::string& prefix);

// Logs each of `notes` as the item `index` of `folderPath` (-1: the folder
// itself) and adds it to `list` (when not null).
void ReportLeftOut(const std::wstring& folderPath, int32_t index, const std::vector<std::string>& notes,
                   std::vector<LeftOutItem>* list);

}  // namespace tovrin
