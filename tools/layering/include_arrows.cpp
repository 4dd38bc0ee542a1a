// Checks every #include of every library folder against the layers of the
// house: window/ and online/ on top, then app/, picture/, archive/ and
// emlconv/, then enginecore/ (the engine log and utilities both engines
// share), then platform/. A library includes from its own folder and the
// layers below it, and the main window also from the online services, whose
// menu entries, dialogs and commands it offers (never the other way: the
// online services reach the window only through interfaces of their own);
// outside archive/, only archive's public headers (those directly in
// archive/); no wx in archive/, emlconv/ or platform/. Inside a folder,
// sub-folders that are layers of their own keep their order too: the
// picture engine above the image kit; the archive engine's floors, its
// sources below the read walk, the walk below PST writing, and the public
// headers on top; and window/'s areas, each above the ground
// (window/common/) and below the frame that puts them together.
// Tests (a library's tests/ folder) may also include their own library's
// internals, other libraries' test support and the tools they run.
//
// No include anywhere in the tree may lead back to where it started: a .cpp
// and its .h count as one unit, and every loop of units is reported, so
// that each part can be read, built and tested without those that use it.
// Tests and build folders aside, every source below SOURCE_DIR counts.
//
// Usage: include_arrows SOURCE_DIR. Prints one line per broken arrow and per
// include loop, and exits 1 when there is any, 0 otherwise.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Everything the window stands on, below all of its areas.
const std::set<std::string> kBelowWindow = {"online", "app", "picture/engine", "picture", "archive",
                                            "emlconv", "enginecore", "platform"};

// A layer of the window: the window's own layers it names, and what the
// window stands on.
std::set<std::string> WindowLayer(std::set<std::string> layers) {
  layers.insert(kBelowWindow.begin(), kBelowWindow.end());
  return layers;
}

// Each library folder and the folders it may include from.
const std::map<std::string, std::set<std::string>> kArrows = {
    {"platform", {"platform"}},
    {"app", {"app", "platform"}},
    {"picture", {"picture", "platform"}},
    // The converter and the edit pipeline read the shell's settings record,
    // so they sit above app/, beside the image kit they use.
    {"picture/engine", {"picture/engine", "picture", "app", "platform"}},
    // The engine log and utilities sit below both engines, so the e-mail
    // library never needs the archive engine.
    {"enginecore", {"enginecore", "platform"}},
    // The archive engine builds message text with the e-mail library, which
    // never includes it back.
    // The PST format core, below the engine and the writer.
    {"pstformat", {"pstformat", "platform"}},
    // The archive engine in floors: the archive sources (and the fault
    // guard their reads run under) at the bottom, the one walk over an
    // archive's folders and items above them, PST writing above the walk,
    // and the engine's public headers with what they do on top.
    {"archive/source", {"archive/source", "pstformat", "emlconv", "enginecore", "platform"}},
    {"archive/walk", {"archive/walk", "archive/source", "pstformat", "emlconv", "enginecore", "platform"}},
    {"archive/pstwrite",
     {"archive/pstwrite", "archive/walk", "archive/source", "pstformat", "emlconv", "enginecore", "platform"}},
    {"archive",
     {"archive", "archive/pstwrite", "archive/walk", "archive/source", "pstformat", "emlconv", "enginecore",
      "platform"}},
    {"emlconv", {"emlconv", "enginecore", "platform"}},
    // The window in areas. The ground: what every area shares (ids, texts,
    // messages between threads, the glue to wx). The areas stand on it side
    // by side and know nothing of each other, so that one can change
    // without the others.
    {"window/common", WindowLayer({"window/common"})},
    {"window/picture", WindowLayer({"window/picture", "window/common"})},
    {"window/preview", WindowLayer({"window/preview", "window/common"})},
    {"window/online", WindowLayer({"window/online", "window/common"})},
    {"window/archive_panel", WindowLayer({"window/archive_panel", "window/common"})},
    // The frame puts the areas together; window/ itself holds only their
    // tests.
    {"window/frame", WindowLayer({"window/frame", "window/archive_panel", "window/preview", "window/picture",
                                  "window/online", "window/common"})},
    {"window", WindowLayer({"window", "window/frame", "window/archive_panel", "window/preview", "window/picture",
                            "window/online", "window/common"})},
    {"online", {"online", "app", "picture", "archive", "emlconv", "enginecore", "platform"}},
};

// Folders whose every sub-folder but tests/ is a layer of its own, so that
// a new sub-folder is placed in the order before anything includes it.
const std::set<std::string> kAreasOnly = {"archive", "window"};

const std::set<std::string> kWithoutWx = {"archive", "pstformat", "emlconv", "enginecore", "platform"};

bool IsSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c";
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    parts.push_back(path.substr(start, slash - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

// The layer a path below the source folder belongs to: its first folder, or
// a sub-folder that is a layer of its own.
std::string LayerOf(const std::vector<std::string>& parts) {
  if (parts.size() > 2 && kArrows.contains(parts[0] + "/" + parts[1])) return parts[0] + "/" + parts[1];
  return parts[0];
}

// Why `included` may not be included from a file of `library`, or empty.
std::string Broken(const std::string& library, bool inTests, const std::string& included) {
  std::vector<std::string> parts = Split(included);
  if (parts.size() < 2) return {};  // beside the file itself
  const std::string target = LayerOf(parts);
  if (target != parts[0]) parts.erase(parts.begin());  // a sub-layer: its own folder counts as the first
  const bool knownTarget = kArrows.contains(target) || target == "tools";
  if (!knownTarget) return {};
  const bool targetTests = parts.size() > 2 && parts[1] == "tests";
  if (inTests && (target == library || target == "tools" || targetTests)) return {};
  if (target == "tools") return "a library includes no tool";
  // Outside the archive engine its floors are one folder, whose public
  // headers alone may be included.
  const std::vector<std::string> whole = Split(included);
  if (whole[0] == "archive" && Split(library)[0] != "archive" && kArrows.at(library).contains("archive")) {
    return whole.size() > 2 ? "only archive's public headers may be included outside archive/" : "";
  }
  if (!kArrows.at(library).contains(target)) return library + "/ may not include from " + target + "/";
  if (target == library) return {};
  if (targetTests) return "only tests include test support";
  return {};
}

// The unit a source belongs to: its path below the source folder without
// the extension, so that a .cpp and its .h are one.
std::string UnitOf(const std::string& relative) { return relative.substr(0, relative.rfind('.')); }

// A group of units that reach one another through their includes: how many
// they are, and the shortest way round from the first of them in name order.
struct IncludeLoop {
  size_t units = 0;
  std::vector<std::string> path;
};

// Each unit of the tree and the other units it includes, tests aside.
using UnitIncludes = std::map<std::string, std::set<std::string>>;

// Folders whose sources take no part in the loop search: tests, build
// folders and hidden ones.
bool OutsideLoopSearch(const fs::path& folder) {
  const std::string name = folder.filename().string();
  return name == "tests" || name.rfind("build", 0) == 0 || name.rfind('.', 0) == 0;
}

// The includes of every source below `root` (tests and build folders aside)
// that name another source of the tree from the source folder.
UnitIncludes TreeIncludes(const fs::path& root, const std::regex& quoted) {
  UnitIncludes includes;
  std::vector<fs::path> sources;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && OutsideLoopSearch(it->path())) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && IsSource(it->path())) {
      sources.push_back(it->path());
    }
  }
  for (const fs::path& source : sources) {
    const std::string unit = UnitOf(fs::relative(source, root).generic_string());
    std::set<std::string>& direct = includes[unit];
    std::ifstream in(source);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, quoted)) continue;
      const std::string included = m[1].str();
      const bool tests = included.find("tests/") != std::string::npos;
      if (tests || !fs::is_regular_file(root / included) || UnitOf(included) == unit) continue;
      direct.insert(UnitOf(included));
    }
  }
  // A source named from the source folder that the walk did not see (one
  // below a build folder) includes nothing the search follows.
  std::set<std::string> named;
  for (const auto& [unit, direct] : includes) named.insert(direct.begin(), direct.end());
  for (const std::string& unit : named) includes[unit];
  return includes;
}

// The loops among the units of `includes`.
std::vector<IncludeLoop> IncludeLoops(const UnitIncludes& includes) {
  // What each unit reaches; the units are few, so a walk from each will do.
  std::map<std::string, std::set<std::string>> reaches;
  for (const auto& [unit, direct] : includes) {
    std::set<std::string>& seen = reaches[unit];
    std::vector<std::string> due(direct.begin(), direct.end());
    while (!due.empty()) {
      const std::string next = due.back();
      due.pop_back();
      if (!seen.insert(next).second) continue;
      const std::set<std::string>& onward = includes.at(next);
      due.insert(due.end(), onward.begin(), onward.end());
    }
  }
  std::vector<IncludeLoop> loops;
  std::set<std::string> placed;
  for (const auto& [unit, reached] : reaches) {
    if (placed.contains(unit) || !reached.contains(unit)) continue;
    std::set<std::string> group;  // the units on a loop through `unit`
    for (const std::string& other : reached) {
      if (reaches[other].contains(unit)) group.insert(other);
    }
    placed.insert(group.begin(), group.end());
    // The shortest way round, found breadth first inside the group.
    std::map<std::string, std::string> cameFrom;
    std::vector<std::string> frontier = {unit};
    while (!cameFrom.contains(unit) && !frontier.empty()) {
      std::vector<std::string> next;
      for (const std::string& from : frontier) {
        for (const std::string& to : includes.at(from)) {
          if (!group.contains(to) || cameFrom.contains(to)) continue;
          cameFrom[to] = from;
          next.push_back(to);
        }
      }
      frontier = std::move(next);
    }
    IncludeLoop loop{group.size(), {unit}};
    for (std::string at = cameFrom[unit]; at != unit; at = cameFrom[at]) loop.path.push_back(at);
    loop.path.push_back(unit);
    std::reverse(loop.path.begin() + 1, loop.path.end() - 1);
    loops.push_back(std::move(loop));
  }
  return loops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: include_arrows SOURCE_DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::regex angled(R"re(^\s*#\s*include\s*<(wx/[^>]*)>)re");
  int broken = 0;
  int files = 0;
  for (const auto& [library, allowed] : kArrows) {
    const fs::path folder = root / library;
    if (!fs::is_directory(folder)) continue;
    // In name order, so that the report reads the same on every file system.
    std::vector<fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && IsSource(entry.path())) sources.push_back(entry.path());
    }
    std::sort(sources.begin(), sources.end());
    for (const fs::path& source : sources) {
      ++files;
      const std::string relative = fs::relative(source, root).generic_string();
      if (LayerOf(Split(relative)) != library) continue;  // a layer of its own, checked as such
      const bool inTests = relative.find("/tests/") != std::string::npos;
      const std::vector<std::string> where = Split(relative);
      // A file in a folder the order does not know is reported once (its
      // includes still count towards loops).
      if (kAreasOnly.contains(library) && where.size() > 2 && where[1] != "tests") {
        std::cout << relative << ": " << library << "/" << where[1] << "/ is no layer the order knows\n";
        ++broken;
        continue;
      }
      std::ifstream in(source);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        std::string why;
        if (std::regex_search(line, m, quoted)) {
          why = Broken(library, inTests, m[1].str());
        } else if (kWithoutWx.contains(Split(library)[0]) && std::regex_search(line, m, angled)) {
          why = "no wx in " + library + "/";
        }
        if (why.empty()) continue;
        std::cout << relative << ":" << number << ": " << line << "  (" << why << ")\n";
        ++broken;
      }
    }
  }
  for (const IncludeLoop& loop : IncludeLoops(TreeIncludes(root, quoted))) {
    std::cout << "an include loop binds " << loop.units << " units:";
    for (size_t i = 0; i < loop.path.size(); ++i) std::cout << (i == 0 ? " " : " -> ") << loop.path[i];
    std::cout << "\n";
    ++broken;
  }
  if (files == 0) {
    std::cout << "no sources found below " << root << "\n";
    return 1;
  }
  return broken == 0 ? 0 : 1;
}
