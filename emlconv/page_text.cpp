/*
 * Turns an HTML page into plain text by parsing it with libxml2's recovering HTML parser and
 * walking the tree depth first with one TextWriter, whose single output string grows as the walk
 * goes. Text nodes fold runs of blanks into one space, except under pre or textarea, where they
 * are copied as they are. Block elements end lines, list items get "- ", later table cells a tab,
 * and label cells a ": ". Hidden elements are skipped with everything inside them. Finish trims
 * trailing blanks and ends the text with one LF.
 */
#include "emlconv/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

// Lets unique_ptr free the parsed document with libxml2's own deallocator.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// A null name gives the empty string, which matches none of the element tests below.
std::string Lower(const xmlChar* name) {
  return name == nullptr ? std::string() : ToLowerCopy(reinterpret_cast<const char*>(name));
}

// Walk never descends into these, so all their text is dropped, however deep.
bool IsHidden(const std::string& element) {
  return element == "head" || element == "style" || element == "script" || element == "title" ||
         element == "template";
}

// Each element listed here breaks the line before and after its contents; IsLineBlock decides
// whether an empty line is left as well.
bool IsBlock(const std::string& element) {
  static constexpr const char* kBlocks[] = {
      "p",     "div",   "br",      "tr",      "li",     "h1",     "h2",     "h3",         "h4",     "h5",
      "h6",    "pre",   "table",   "ul",      "ol",     "section", "article", "header",   "footer", "hr",
      "dt",    "dd",    "dl",      "address", "center", "form",   "blockquote", "fieldset", "figure", "nav",
      "aside", "main",  "caption", "thead",   "tbody",  "tfoot",  "body"};
  for (const char* block : kBlocks) {
    if (element == block) return true;
  }
  return false;
}

// Blocks that end a line without leaving an empty one.
bool IsLineBlock(const std::string& element) {
  return element == "tr" || element == "li" || element == "br" || element == "div" || element == "dt" ||
         element == "dd" || element == "ul" || element == "ol" || element == "thead" || element == "tbody" ||
         element == "tfoot";
}

class TextWriter {
 public:
  // Order inside an element is: break, bullet or cell tab, contents, label suffix, break. The pre
  // flag passes down to every descendant of a pre or textarea.
  void Walk(xmlNode* node, bool pre) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        Text(child->content == nullptr ? "" : reinterpret_cast<const char*>(child->content), pre);
        continue;
      }
      if (child->type != XML_ELEMENT_NODE) continue;
      const std::string element = Lower(child->name);
      if (IsHidden(element)) continue;
      const bool block = IsBlock(element);
      const bool paragraph = block && !IsLineBlock(element);
      // For br the two calls collapse: the second sees a line already ended and adds nothing. For
      // p the first writes "\n\n" and the second finds both LFs already there.
      if (block) LineBreak(paragraph);
      if (element == "li") Word("- ");
      if (element == "td" || element == "th") Cell(child);
      Walk(child, pre || element == "pre" || element == "textarea");
      // The ": " follows the label's text, so the next cell's Cell call sees a label before it and
      // writes no tab.
      if (element == "td" && IsLabel(child)) Word(": ");
      if (block) LineBreak(paragraph);
    }
  }

  // On an empty or all-blank page this yields "", not "\n".
  std::string Finish() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    if (!out_.empty()) out_ += '\n';
    return std::move(out_);
  }

 private:
  // The match is exact after lower-casing: "LBL" counts, but "lbl x" does not.
  static bool IsLabel(xmlNode* cell) {
    xmlChar* value = xmlGetProp(cell, BAD_CAST "class");
    const bool label = value != nullptr && Lower(value) == "lbl";
    xmlFree(value);
    return label;
  }

  // Cells of a row after the first are set apart by a tab, unless a label
  // already ended with ": ".
  void Cell(xmlNode* cell) {
    // Only the nearest element sibling before the cell counts; text nodes between cells are passed
    // over, and a first cell gets no tab.
    for (xmlNode* before = cell->prev; before != nullptr; before = before->prev) {
      if (before->type != XML_ELEMENT_NODE) continue;
      if (!IsLabel(before)) Word("\t");
      return;
    }
  }

  // Outside pre, a blank run becomes one space, written only before the next visible character and
  // only after one that is not LF, space or tab, so lines never start with a blank. Under pre, CRs
  // are dropped, so CRLF becomes LF.
  void Text(const std::string& text, bool pre) {
    if (pre) {
      for (const char c : text) {
        if (c == '\r') continue;
        out_ += c;
      }
      pendingSpace_ = false;
      return;
    }
    for (const char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        pendingSpace_ = true;
        continue;
      }
      if (pendingSpace_ && !out_.empty() && out_.back() != '\n' && out_.back() != ' ' && out_.back() != '\t') {
        out_ += ' ';
      }
      pendingSpace_ = false;
      out_ += c;
    }
  }

  // Clearing pendingSpace_ drops any blank seen before the bullet, tab or ": ".
  void Word(const char* text) {
    pendingSpace_ = false;
    out_ += text;
  }

  // A line block ends its line; a paragraph block also leaves one empty
  // line, never more.
  void LineBreak(bool paragraph) {
    // Nothing is written at the very start, so the text never opens with empty lines. Example:
    // "a\n" plus a paragraph break becomes "a\n\n"; a further call sees two LFs and adds none.
    pendingSpace_ = false;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (out_.empty()) return;
    if (out_.back() != '\n') out_ += '\n';
    if (paragraph && (out_.size() < 2 || out_[out_.size() - 2] != '\n')) out_ += '\n';
  }

  std::string out_;
  bool pendingSpace_ = false;
};

}  // namespace

std::string HtmlPageText(std::string_view html, bool utf8) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // htmlReadMemory takes an int length, so input longer than INT_MAX is read only up to that
  // length.
  const int size = static_cast<int>(std::min<size_t>(html.size(), INT_MAX));
  // A null encoding lets the parser take the charset from the page itself. RECOVER still builds a
  // tree from broken markup, and HUGE lifts libxml2's size limits.
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
      html.data(), size, nullptr, utf8 ? "UTF-8" : nullptr,
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE));
  if (!doc) return {};
  TextWriter writer;
  writer.Walk(reinterpret_cast<xmlNode*>(doc.get()), false);
  return writer.Finish();
}

}  // namespace emlconv
