#include "tools/pst_writer/manifest/manifest.h"

#include <fstream>
#include <sstream>

#include "tools/pst_writer/ltp/property.h"
#include "tools/pst_writer/manifest/json.h"
#include "tools/pst_writer/ndb/errors.h"

namespace pstw {

namespace {

[[noreturn]] void Bad(const std::string& member, const JsonValue& v, const std::string& what) {
  ThrowBadInput("manifest: member '" + member + "' at byte " + std::to_string(v.offset) + ": " + what);
}

void Expect(const std::string& member, const JsonValue& v, JsonValue::Kind kind) {
  if (v.kind != kind) {
    Bad(member, v, std::string("expected ") + JsonKindName(kind) + ", found " + JsonKindName(v.kind));
  }
}

void ReadFolder(const JsonValue& v, const std::string& member, bool isRoot, ManifestFolder& out, Manifest& m) {
  Expect(member, v, JsonValue::Kind::kObject);
  if (!isRoot) {
    const JsonValue* name = v.Find("name");
    if (!name) Bad(member, v, "the folder has no \"name\"");
    Expect(member + ".name", *name, JsonValue::Kind::kString);
    bool repaired = false;
    out.name = Utf8ToUtf16(name->text, &repaired);
    if (repaired) {
      m.warnings.push_back("manifest: member '" + member + ".name' at byte " + std::to_string(name->offset) +
                           ": invalid UTF-8 replaced by U+FFFD");
    }
    if (out.name.empty()) out.name = u"Folder";  // as the engine names a nameless folder
    if (out.name.size() > kMaxFolderNameLength) {
      Bad(member + ".name", *name,
          "folder name of " + std::to_string(out.name.size()) + " characters; at most " +
              std::to_string(kMaxFolderNameLength) + " are allowed");
    }
    ++m.folderCount;
  }
  if (const JsonValue* msgs = v.Find("messages")) {
    Expect(member + ".messages", *msgs, JsonValue::Kind::kArray);
    if (!msgs->items.empty()) {
      Bad(member + ".messages", *msgs, "messages are not supported by this version of pst_writer");
    }
  }
  if (const JsonValue* folders = v.Find("folders")) {
    Expect(member + ".folders", *folders, JsonValue::Kind::kArray);
    for (size_t i = 0; i < folders->items.size(); ++i) {
      out.folders.emplace_back();
      ReadFolder(folders->items[i], member + ".folders[" + std::to_string(i) + "]", false, out.folders.back(), m);
    }
  }
}

}  // namespace

Manifest ParseManifest(const std::string& text) {
  JsonParse parse = ParseJson(text);
  if (!parse.error.empty()) ThrowBadInput("manifest: not valid JSON: " + parse.error);
  const JsonValue& top = parse.value;
  Expect("(top level)", top, JsonValue::Kind::kObject);
  if (const JsonValue* mode = top.Find("compatibilityMode")) {
    Expect("compatibilityMode", *mode, JsonValue::Kind::kString);
  }
  const JsonValue* root = top.Find("root");
  if (!root) Bad("root", top, "the manifest has no \"root\" member");
  Manifest m;
  ReadFolder(*root, "root", true, m.root, m);
  return m;
}

Manifest LoadManifest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ThrowIo("cannot open manifest '" + path + "'");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) ThrowIo("cannot read manifest '" + path + "'");
  return ParseManifest(s.str());
}

}  // namespace pstw
