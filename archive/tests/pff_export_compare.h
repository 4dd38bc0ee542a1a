// What pffexport (-d -m items) writes for an archive, read back into a tree,
// and a comparison of two such trees that names every item and property
// that differs. Used to prove that a copy keeps everything of its source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tovrin::testing {

// One property value as pffexport lists it: its type and bytes.
struct PffValue {
  uint32_t type = 0;
  std::string bytes;
};

// The properties of one object. Key: the property id below 0x8000; a named
// property is keyed by kNamedKey | the id it maps to (its id in the file
// means nothing elsewhere, and names of different sets may map to the same
// id, hence a multimap); named ones that map to nothing are left out.
inline constexpr uint32_t kNamedKey = 0x10000;
using PffProps = std::multimap<uint32_t, PffValue>;

// One top-level item of a folder: pffexport's name for it ("Message00003")
// and its objects by place within the item: "" for the item itself,
// "recipients#N" for recipient rows, "attachments#N" for attachment rows,
// and the paths of attached items below "Attachments/...".
struct PffItem {
  std::string name;
  std::map<std::string, PffProps> objects;
  // The columns of each attachment table by its place ("Attachments", or
  // below an attached item), values or not; named ones left out.
  std::map<std::string, std::set<uint32_t>> attachmentColumns;
};

struct PffFolder {
  PffProps values;
  std::vector<PffItem> items;  // in pffexport's order (its index)
};

// Folders by path below the mail root ("" is the mail root itself), as the
// engine names them (ChildFolderPaths) but with names joined by '/'.
using PffTree = std::map<std::string, PffFolder>;

// Reads the tree pffexport wrote into `exportDir` (the ".export" folder),
// taking the folders at and below `mailRoot` (relative to `exportDir`).
PffTree ReadPffExport(const std::string& exportDir, const std::string& mailRoot);

// Runs pffexport on `archive` into `work` (which must not exist); returns
// the folder it wrote. Throws std::runtime_error when pffexport fails.
std::string RunPffexport(const std::string& archive, const std::string& work);

// A property of the source the copy need not have (or may have with another
// value): it names the source file's own structure.
struct CopyExemption {
  uint32_t id;
  const char* why;
};

struct CompareOptions {
  // The source is an ANSI file: its 8-bit strings are compared as text with
  // the copy's Unicode ones.
  bool ansiSource = false;
  std::vector<CopyExemption> exempt;
  // Bits of a 32-bit property the copy recomputes from its own tables.
  std::map<uint32_t, uint32_t> ownBits;
};

// Every item and property of `source` must be in `copy` with the same
// value; folders are matched by path and items by their order within the
// folder, each with the copy's next item of the same subject and class
// (pffexport skips items it cannot read, and numbers items differently in
// the two files). Returns one readable line per difference (empty: none). Items and
// folders the copy has beyond the source are not differences.
std::vector<std::string> CompareCopy(const PffTree& source, const PffTree& copy, const CompareOptions& options);

// Compares item by item, as above, `expected` items against `actual` ones;
// used where a caller has already chosen which items must match.
void CompareItems(const std::string& where, const std::vector<PffItem>& expected, const std::vector<PffItem>& actual,
                  const CompareOptions& options, std::vector<std::string>& differences);

}  // namespace tovrin::testing
