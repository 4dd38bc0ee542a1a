#include "archive/tests/pff_export_compare.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "archive/walk/folder_paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tovrin::testing {
namespace {

using tovrin::ChildFolderPaths;

namespace fs = std::filesystem;

// pffexport names an item directory by its type and index ("Message00003");
// a folder without a name is "Folder00002".
bool IsItemDir(const std::string& name) {
  static const std::regex kItem("[A-Za-z]+[0-9]{5}");
  return std::regex_match(name, kItem) && name.rfind("Folder", 0) != 0;
}

uint32_t HexAfter(const std::string& line) {
  const size_t at = line.find("0x");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(at + 2), nullptr, 16));
}

// The properties of every set (row) of one values file, by set.
std::map<int, PffProps> ReadValues(const fs::path& file, bool tableRows) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::map<int, PffProps> sets;
  int set = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Set:", 0) == 0) {
      set = std::stoi(lines[i].substr(4));
      sets[set];
      continue;
    }
    if (lines[i].rfind("Entry type:", 0) != 0 || i + 1 >= lines.size()) continue;
    uint32_t key = HexAfter(lines[i]);
    PffValue value;
    value.type = HexAfter(lines[i + 1]);
    size_t k = i + 2;
    bool mapped = false;
    if (k < lines.size() && lines[k].rfind("Maps to entry type:", 0) == 0) {
      key = kNamedKey | HexAfter(lines[k]);
      mapped = true;
      ++k;
    }
    if (k >= lines.size() || lines[k] != "Value:") continue;  // no value to compare
    // "0x00000000: " then 16 columns of "xx " (one more blank after the
    // eighth), then the bytes as text.
    for (++k; k < lines.size() && lines[k].rfind("0x", 0) == 0; ++k) {
      const std::string hex = lines[k].substr(12, 49);
      for (size_t p = 0; p + 1 < hex.size(); ++p) {
        if (hex[p] == ' ' || hex[p + 1] == ' ') continue;
        value.bytes += static_cast<char>(std::stoi(hex.substr(p, 2), nullptr, 16));
        ++p;
      }
    }
    if (key >= 0x8000 && !mapped) continue;
    // A row of a table has a cell for every column; an empty or zero one
    // stands for a property the row does not have.
    if (tableRows && value.bytes.find_first_not_of('\0') == std::string::npos) continue;
    sets[set].emplace(key, std::move(value));
  }
  return sets;
}

// The entry types of the first set (row) of a table's values file: its
// columns, each row having a cell for every one.
std::set<uint32_t> ReadColumns(const fs::path& file) {
  std::ifstream in(file);
  std::set<uint32_t> columns;
  int set = 0;
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Set:", 0) == 0) set = std::stoi(line.substr(4));
    if (set != 0) break;
    if (line.rfind("Maps to entry type:", 0) == 0) pending.clear();  // a named column
    if (line.rfind("Entry type:", 0) == 0 || line.rfind("Set:", 0) == 0 || line.rfind("Entry:", 0) == 0) {
      if (!pending.empty() && HexAfter(pending) < 0x8000) columns.insert(HexAfter(pending));
      pending.clear();
    }
    if (line.rfind("Entry type:", 0) == 0) pending = line;
  }
  if (!pending.empty() && HexAfter(pending) < 0x8000) columns.insert(HexAfter(pending));
  return columns;
}

PffItem ReadItem(const fs::path& dir) {
  PffItem item;
  item.name = dir.filename().string();
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "ItemValues.txt" || name == "RecipientsItemValues.txt") files.push_back(e.path());
  }
  for (const fs::path& file : files) {
    std::string where = fs::relative(file.parent_path(), dir).generic_string();
    if (where == ".") where.clear();
    const bool recipients = file.filename() == "RecipientsItemValues.txt";
    const bool attachmentRows = file.parent_path().filename() == "Attachments";
    if (recipients) where += where.empty() ? "recipients" : "/recipients";
    if (attachmentRows) item.attachmentColumns[where] = ReadColumns(file);
    for (auto& [set, props] : ReadValues(file, recipients || attachmentRows)) {
      item.objects[where + "#" + std::to_string(set)] = std::move(props);
    }
  }
  return item;
}

// UTF-16LE as UTF-8.
std::string Utf16ToUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c == 0) break;
    platform::AppendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

PffProps FolderValues(const fs::path& dir) {
  if (!fs::exists(dir / "ItemValues.txt")) return {};
  auto sets = ReadValues(dir / "ItemValues.txt", false);
  return sets.empty() ? PffProps{} : std::move(sets.begin()->second);
}

// The folder's name as stored: pffexport's directory name loses characters
// beyond the BMP and stands in "FolderNNNNN" for a name a sibling already
// took.
std::string DisplayName(const PffProps& values) {
  const auto name = values.find(0x3001);
  if (name == values.end()) return "";
  return name->second.type == 0x001F ? Utf16ToUtf8(name->second.bytes)
                                     : name->second.bytes.substr(0, name->second.bytes.find('\0'));
}

void ReadFolder(const fs::path& dir, const std::string& path, PffProps values, PffTree& tree) {
  tree[path].values = std::move(values);
  std::vector<fs::path> items;
  std::vector<fs::path> named;
  std::vector<fs::path> numbered;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    if (IsItemDir(name)) {
      items.push_back(e.path());
    } else {
      (name.rfind("Folder", 0) == 0 && name.size() == 11 ? numbered : named).push_back(e.path());
    }
  }
  // Sibling folders are told apart as the engine tells them apart: the first
  // of a name keeps it (pffexport gives it its directory), later ones get
  // numbered directories in their order.
  std::sort(named.begin(), named.end());
  std::sort(numbered.begin(), numbered.end());
  named.insert(named.end(), numbered.begin(), numbered.end());
  std::wstring parent = platform::Utf8ToWide(path);
  std::replace(parent.begin(), parent.end(), L'/', L'\\');
  ChildFolderPaths children(parent);
  for (const fs::path& sub : named) {
    PffProps subValues = FolderValues(sub);
    std::string subPath = platform::WideToUtf8(children.Next(DisplayName(subValues)));
    std::replace(subPath.begin(), subPath.end(), '\\', '/');
    ReadFolder(sub, subPath, std::move(subValues), tree);
  }
  // The five digits are the item's index in its folder.
  std::sort(items.begin(), items.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string();
    const std::string y = b.filename().string();
    return x.substr(x.size() - 5) < y.substr(y.size() - 5);
  });
  for (const fs::path& item : items) tree[path].items.push_back(ReadItem(item));
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  if (bytes.size() > 24) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string KeyText(uint32_t key, uint32_t type) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s0x%04x/0x%04x", (key & kNamedKey) ? "named " : "", key & 0xFFFF, type);
  return buf;
}

std::string WithoutTrailingNuls(std::string s, size_t unit) {
  while (s.size() >= unit && s.find_first_not_of('\0', s.size() - unit) == std::string::npos) s.resize(s.size() - unit);
  return s;
}

// 8-bit text as UTF-16LE; the fixtures' ANSI text is Latin-1 where it is
// not ASCII.
std::string Widen(const std::string& s) {
  std::string out;
  for (const char c : s) {
    out += c;
    out += '\0';
  }
  return out;
}

// The two values as they must agree: an ANSI source's text as Unicode, and
// without the bits the copy recomputes.
bool SameValue(uint32_t key, const PffValue& want, const PffValue& have, const CompareOptions& options) {
  std::string a = want.bytes;
  std::string b = have.bytes;
  uint32_t type = want.type;
  if (options.ansiSource && want.type == 0x001E && have.type == 0x001F) {
    a = Widen(WithoutTrailingNuls(a, 1));
    b = WithoutTrailingNuls(b, 2);
    type = 0x001F;
  }
  if (const auto bits = options.ownBits.find(key); bits != options.ownBits.end() && a.size() == 4 && b.size() == 4) {
    for (int i = 0; i < 4; ++i) {
      const auto mask = static_cast<char>((bits->second >> (8 * i)) & 0xFF);
      a[i] = static_cast<char>(a[i] & ~mask);
      b[i] = static_cast<char>(b[i] & ~mask);
    }
  }
  return type == have.type && a == b;
}

void CompareProps(const std::string& where, const PffProps& expected, const PffProps& actual,
                  const CompareOptions& options, std::vector<std::string>& differences) {
  for (const auto& [key, value] : expected) {
    if (!(key & kNamedKey) && std::any_of(options.exempt.begin(), options.exempt.end(),
                                          [&](const CopyExemption& e) { return e.id == key; })) {
      continue;
    }
    const auto [first, last] = actual.equal_range(key);
    if (first == last) {
      differences.push_back(where + ": " + KeyText(key, value.type) + " missing");
      continue;
    }
    if (std::any_of(first, last, [&](const auto& got) { return SameValue(key, value, got.second, options); })) {
      continue;
    }
    std::string copies;
    for (auto it = first; it != last; ++it) {
      char type[16];
      std::snprintf(type, sizeof type, "0x%04x", it->second.type);
      copies += std::string(copies.empty() ? "" : "; ") + type + " " + Hex(it->second.bytes);
    }
    differences.push_back(where + ": " + KeyText(key, value.type) + " differs: source " + Hex(value.bytes) +
                          ", copy " + copies);
  }
}

// The item's own value of `id`, or null.
const PffValue* ValueOf(const PffItem& item, uint32_t id) {
  const auto self = item.objects.find("#0");
  if (self == item.objects.end()) return nullptr;
  const auto found = self->second.find(id);
  return found == self->second.end() ? nullptr : &found->second;
}

// Same subject and class: the copy's item that stands for `want`.
bool SameItem(const PffItem& want, const PffItem& have, const CompareOptions& options) {
  for (const uint32_t id : {0x0037u, 0x001Au}) {
    const PffValue* a = ValueOf(want, id);
    const PffValue* b = ValueOf(have, id);
    if ((a == nullptr) != (b == nullptr) || (a && !SameValue(id, *a, *b, options))) return false;
  }
  return true;
}

}  // namespace

PffTree ReadPffExport(const std::string& exportDir, const std::string& mailRoot) {
  PffTree tree;
  const fs::path root = fs::path(exportDir) / mailRoot;
  if (!fs::is_directory(root)) throw std::runtime_error("no folder " + root.string());
  ReadFolder(root, "", FolderValues(root), tree);
  return tree;
}

std::string RunPffexport(const std::string& archive, const std::string& work) {
  const platform::ProcessResult run = platform::RunProcess({"pffexport", "-q", "-d", "-m", "items", "-t", work, archive});
  if (run.exitCode != 0) throw std::runtime_error("pffexport " + archive + ": " + run.output);
  return work + ".export";
}

void CompareItems(const std::string& where, const std::vector<PffItem>& expected, const std::vector<PffItem>& actual,
                  const CompareOptions& options, std::vector<std::string>& differences) {
  // The copy keeps the source's order; it may hold items between them
  // that pffexport could not read from the source.
  size_t next = 0;
  for (const PffItem& want : expected) {
    const std::string item = where + "/" + want.name;
    size_t k = next;
    while (k < actual.size() && !SameItem(want, actual[k], options)) ++k;
    if (k == actual.size()) {
      differences.push_back(item + ": missing from the copy (no item of its subject and class after the last match)");
      continue;
    }
    next = k + 1;
    const PffItem& have = actual[k];
    for (const auto& [place, props] : want.objects) {
      const auto found = have.objects.find(place);
      if (found == have.objects.end()) {
        differences.push_back(item + "/" + place + ": missing from the copy");
        continue;
      }
      CompareProps(item + (place == "#0" ? "" : "/" + place), props, found->second, options, differences);
    }
    // A column of the source's attachment table, values or not, is one of
    // the copy's.
    for (const auto& [place, columns] : want.attachmentColumns) {
      const auto found = have.attachmentColumns.find(place);
      for (const uint32_t column : columns) {
        if (found == have.attachmentColumns.end() || !found->second.contains(column)) {
          char text[64];
          std::snprintf(text, sizeof text, ": column 0x%04x missing from the copy's table", column);
          differences.push_back(item + "/" + place + text);
        }
      }
    }
  }
}

std::vector<std::string> CompareCopy(const PffTree& source, const PffTree& copy, const CompareOptions& options) {
  std::vector<std::string> differences;
  for (const auto& [path, folder] : source) {
    const std::string where = "folder '" + path + "'";
    const auto found = copy.find(path);
    if (found == copy.end()) {
      differences.push_back(where + ": missing from the copy");
      continue;
    }
    CompareProps(where, folder.values, found->second.values, options, differences);
    CompareItems(where, folder.items, found->second.items, options, differences);
  }
  return differences;
}

}  // namespace tovrin::testing
