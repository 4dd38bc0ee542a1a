/*
 * Parses HTML with libxml2 and rewrites it so that it reaches nothing outside itself.
 * IsolateHtmlDocument walks a whole page with Isolator in full mode. That walk removes comments,
 * processing instructions, scripts, base elements, refresh or Link metas and links whose href is
 * not local. It cleans CSS with StripRemoteCss, cuts srcset lists down to local candidates, and
 * drops URL attributes that IsLocalReference rejects. A srcdoc document is isolated recursively,
 * down to eight levels. The page is then written out with an optional base href placed first in
 * head. DropPageNavigation uses the light mode on a fragment, removing only base and navigating
 * metas, and FolderFileUrl builds the file URL such a base can point at.
 */
#include "emlconv/html_references.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "emlconv/css_references.h"

namespace emlconv {
namespace {

// Recover mode still yields a tree from broken markup, NONET keeps libxml2 from fetching anything,
// NODEFDTD adds no default doctype, and HUGE lifts the parser's size limits.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_NODEFDTD | XML_PARSE_HUGE;

// call_once makes concurrent first parses run xmlInitParser exactly once.
void InitLibxmlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr ParseHtml(std::string_view html, const char* encoding) {
  InitLibxmlOnce();
  // htmlReadMemory takes an int length, so input is clamped to INT32_MAX bytes and anything past
  // that is not parsed.
  const int size = static_cast<int>(std::min<size_t>(html.size(), INT32_MAX));
  return DocPtr(htmlReadMemory(html.data(), size, nullptr, encoding, kParseOptions));
}

std::string_view Name(const xmlNode* node) {
  return node->name == nullptr ? std::string_view() : reinterpret_cast<const char*>(node->name);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Strips every byte at or below 0x20 (controls and blank) from both ends.
std::string Trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return std::string(text.substr(b, e - b));
}

// With inLine set, text and entity children are joined into one string, which is copied before
// libxml's buffer is freed; a missing value gives an empty string.
std::string AttributeValue(xmlAttr* attribute) {
  xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
  std::string text = value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

// Matches attribute names case-insensitively, so `name` must be passed in lowercase; the first
// match wins, and an absent attribute reads the same as an empty one.
std::string Property(xmlNode* node, const char* name) {
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (Lower(Name(reinterpret_cast<xmlNode*>(a))) == name) return AttributeValue(a);
  }
  return {};
}

// meta refresh, and meta "Link" (a header that can preload).
bool IsNavigatingMeta(xmlNode* node) {
  if (Name(node) != "meta") return false;
  const std::string equiv = Lower(Trim(Property(node, "http-equiv")));
  return equiv == "refresh" || equiv == "link";
}

bool IsDocumentElement(std::string_view element) {
  return element == "iframe" || element == "frame" || element == "embed" || element == "object" ||
         element == "applet" || element == "portal" || element == "param";
}

// Any prefixed name ending in ":href" counts as well, e.g. xlink:href.
bool IsUrlAttribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "src",     "href",      "background", "poster", "data",    "codebase", "archive", "code",
      "classid", "lowsrc",    "dynsrc",     "longdesc", "cite",  "action",   "formaction", "manifest",
      "profile", "ping",      "icon",       "usemap", "value"};
  if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  return name.ends_with(":href");
}

// The candidates of a srcset whose address is local, written back; empty
// when none is.
std::string LocalSrcset(std::string_view srcset) {
  std::string out;
  size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (i < srcset.size()) {
    while (i < srcset.size() && (space(srcset[i]) || srcset[i] == ',')) ++i;
    if (i >= srcset.size()) break;
    const size_t urlStart = i;
    while (i < srcset.size() && !space(srcset[i])) ++i;
    std::string_view url = srcset.substr(urlStart, i - urlStart);
    std::string descriptors;
    // A URL that ends in commas has no descriptors; the trailing commas are trimmed and the next
    // candidate starts right after.
    if (url.ends_with(',')) {
      while (url.ends_with(',')) url.remove_suffix(1);
    } else {
      int depth = 0;
      const size_t from = i;
      while (i < srcset.size() && !(srcset[i] == ',' && depth == 0)) {
        if (srcset[i] == '(') ++depth;
        if (srcset[i] == ')' && depth > 0) --depth;
        ++i;
      }
      descriptors = Trim(srcset.substr(from, i - from));
    }
    if (url.empty() || !IsLocalReference(url, ReferenceUse::kPicture)) continue;
    if (!out.empty()) out += ", ";
    out += url;
    if (!descriptors.empty()) out += " " + descriptors;
  }
  return out;
}

// xmlSetProp on the owning element replaces the value of the attribute with that name.
void SetAttribute(xmlAttr* attribute, const std::string& value) {
  xmlNode* owner = attribute->parent;
  xmlSetProp(owner, attribute->name, reinterpret_cast<const xmlChar*>(value.c_str()));
}

// Declared ahead so that Isolator can recurse into srcdoc documents.
std::string IsolateDocument(std::string_view html, std::string_view baseUrl, int depth);

// Documents inside documents (an iframe's srcdoc) deeper than this are
// dropped rather than rewritten.
constexpr int kMaxSrcdocDepth = 8;

// In full mode (whole_ true) the whole page is cleaned; otherwise only base and navigating metas
// are removed. Nodes to delete are collected in removed_ and freed after the walk, because
// unlinking a node during the sibling loop would break its next pointer.
class Isolator {
 public:
  explicit Isolator(bool whole, int depth = 0) : whole_(whole), depth_(depth) {}

  void Walk(xmlNode* node) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) Visit(child);
    for (xmlNode* dead : removed_) {
      xmlUnlinkNode(dead);
      xmlFreeNode(dead);
    }
    removed_.clear();
  }

 private:
  void Visit(xmlNode* node) {
    if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
      // A comment is read differently by other parsers ("--!>" ends it
      // there), so what it hides could become markup.
      if (whole_) removed_.push_back(node);
      return;
    }
    // Text and other non-element nodes are left as they are.
    if (node->type != XML_ELEMENT_NODE) return;
    const std::string element = Lower(Name(node));
    // A removed element's children are never visited; they go with it.
    if (element == "base" || IsNavigatingMeta(node) || (whole_ && element == "script")) {
      removed_.push_back(node);
      return;
    }
    if (whole_) {
      // A link stays only when its href is non-empty, accepted as a document reference and the
      // link carries no imagesrcset.
      if (element == "link") {
        const std::string href = Property(node, "href");
        if (href.empty() || !IsLocalReference(href, ReferenceUse::kDocument) || !Property(node, "imagesrcset").empty()) {
          removed_.push_back(node);
          return;
        }
      }
      if (element == "style") RewriteStyleElement(node);
      RewriteAttributes(node, element);
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) Visit(child);
  }

  // The style text is gathered from all children and replaced by one text node only when
  // StripRemoteCss changed it, so unchanged CSS keeps its original nodes.
  void RewriteStyleElement(xmlNode* node) {
    std::string css;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->content != nullptr) css += reinterpret_cast<const char*>(child->content);
    }
    const std::string clean = StripRemoteCss(css);
    if (clean == css) return;
    while (node->children != nullptr) {
      xmlNode* child = node->children;
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    xmlAddChild(node, xmlNewDocTextLen(node->doc, reinterpret_cast<const xmlChar*>(clean.data()),
                                       static_cast<int>(clean.size())));
  }

  void RewriteAttributes(xmlNode* node, const std::string& element) {
    const bool link = element == "a" || element == "area";
    const ReferenceUse use = IsDocumentElement(element) ? ReferenceUse::kDocument : ReferenceUse::kPicture;
    // Attributes are removed after the loop, since xmlRemoveProp frees the attribute whose next
    // pointer the loop still needs.
    std::vector<xmlAttr*> drop;
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      const std::string name = Lower(Name(reinterpret_cast<xmlNode*>(a)));
      if (name == "srcdoc") {
        // A document of its own that the renderer loads like the page: it
        // is rewritten the same way, or dropped past the depth limit.
        if (depth_ >= kMaxSrcdocDepth) {
          drop.push_back(a);
        } else {
          // The inner document gets no base URL, and depth grows by one so that nesting stops at
          // kMaxSrcdocDepth.
          SetAttribute(a, IsolateDocument(AttributeValue(a), "", depth_ + 1));
        }
      } else if (name == "style") {
        const std::string css = AttributeValue(a);
        const std::string clean = StripRemoteCss(css);
        if (clean != css) SetAttribute(a, clean);
      } else if (name == "srcset" || name == "imagesrcset") {
        const std::string kept = LocalSrcset(AttributeValue(a));
        if (kept.empty()) {
          drop.push_back(a);
        } else {
          SetAttribute(a, kept);
        }
      } else if (link && (name == "href" || name.ends_with(":href"))) {
        continue;
      } else if (name == "value" && element != "param") {
        continue;
      } else if (IsUrlAttribute(name)) {
        // An href on any element other than image or img is checked as a document reference; on
        // those two it uses the picture rule.
        const ReferenceUse here = (name == "href" || name.ends_with(":href")) && element != "image" && element != "img"
                                      ? ReferenceUse::kDocument
                                      : use;
        if (!IsLocalReference(AttributeValue(a), here)) drop.push_back(a);
      }
    }
    for (xmlAttr* a : drop) xmlRemoveProp(a);
  }

  bool whole_;
  int depth_;
  std::vector<xmlNode*> removed_;
};

// Looks only at direct element children, matching case-insensitively; a null parent gives null.
xmlNode* FindChild(xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && Lower(Name(child)) == name) return child;
  }
  return nullptr;
}

// Serializes one node as unformatted UTF-8 HTML; the output buffer is closed first so that
// everything is flushed into `buffer` before it is read.
std::string DumpNode(xmlDoc* doc, xmlNode* node) {
  xmlBuffer* buffer = xmlBufferCreate();
  xmlOutputBuffer* out = xmlOutputBufferCreateBuffer(buffer, xmlFindCharEncodingHandler("UTF-8"));
  htmlNodeDumpFormatOutput(out, doc, node, "UTF-8", 0);
  xmlOutputBufferClose(out);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

// A cheap prefilter: any '<' followed by the tag's letters counts, so "<metadata" also matches,
// which only costs an unneeded parse.
bool HasTagNoCase(std::string_view text, std::string_view tag) {
  for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (Lower(text.substr(i + 1, tag.size())) == tag) return true;
  }
  return false;
}

}  // namespace

std::string DropPageNavigation(std::string_view fragment) {
  // A fragment with no meta or base tag is returned as is, without parsing.
  if (!HasTagNoCase(fragment, "meta") && !HasTagNoCase(fragment, "base")) return std::string(fragment);
  // The wrapper fixes where the parser places the fragment, and the loop below writes out only the
  // contents of head and body.
  std::string wrapped = "<html><body>";
  wrapped.append(fragment);
  wrapped += "</body></html>";
  DocPtr doc = ParseHtml(wrapped, "UTF-8");
  // When parsing fails, the fragment comes back unchanged.
  if (!doc) return std::string(fragment);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  Isolator(false).Walk(root);
  std::string out;
  out.reserve(fragment.size());
  // Whatever the parser put into head (a meta, a title of the message's
  // own document) comes first, as it stood before the body text.
  for (xmlNode* section = root == nullptr ? nullptr : root->children; section != nullptr; section = section->next) {
    // Top-level nodes that are not elements are written whole; for head and body only their
    // children are written, which drops the wrapper tags.
    if (section->type != XML_ELEMENT_NODE) {
      out += DumpNode(doc.get(), section);
      continue;
    }
    for (xmlNode* child = section->children; child != nullptr; child = child->next) out += DumpNode(doc.get(), child);
  }
  return out;
}

std::string IsolateHtmlDocument(std::string_view html, std::string_view baseUrl) {
  return IsolateDocument(html, baseUrl, 0);
}

namespace {

std::string IsolateDocument(std::string_view html, std::string_view baseUrl, int depth) {
  // An attribute's text is UTF-8 already; a page is read for its own
  // declaration.
  DocPtr doc = ParseHtml(html, depth > 0 ? "UTF-8" : nullptr);
  // Empty output when the page does not parse or has no root element.
  if (!doc) return {};
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return {};
  // The walk starts at the document node, so comments and processing instructions outside the root
  // element are removed too.
  Isolator(true, depth).Walk(reinterpret_cast<xmlNode*>(doc.get()));
  // The base is added after the walk, which would otherwise remove it. It becomes head's first
  // child, and head itself is created as the root's first child when missing.
  if (!baseUrl.empty()) {
    xmlNode* head = FindChild(root, "head");
    if (head == nullptr) {
      head = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "head", nullptr);
      if (root->children != nullptr) {
        xmlAddPrevSibling(root->children, head);
      } else {
        xmlAddChild(root, head);
      }
    }
    xmlNode* base = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "base", nullptr);
    const std::string href(baseUrl);
    xmlNewProp(base, BAD_CAST "href", reinterpret_cast<const xmlChar*>(href.c_str()));
    if (head->children != nullptr) {
      xmlAddPrevSibling(head->children, base);
    } else {
      xmlAddChild(head, base);
    }
  }
  // The page's meta charset is set to UTF-8 so that the written page declares UTF-8.
  htmlSetMetaEncoding(doc.get(), BAD_CAST "UTF-8");
  xmlChar* memory = nullptr;
  int size = 0;
  htmlDocDumpMemoryFormat(doc.get(), &memory, &size, 0);
  std::string out = memory == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(memory), static_cast<size_t>(size));
  xmlFree(memory);
  return out;
}

}  // namespace

std::string FolderFileUrl(std::string_view absoluteFolder) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : absoluteFolder) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  if (!url.ends_with('/')) url += '/';
  return url;
}

}  // namespace emlconv
