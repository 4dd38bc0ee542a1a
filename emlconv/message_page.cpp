/*
 * Renders one parsed message as an HTML page, "index.html" in a job folder, with its inline
 * pictures saved under "assets" beside it. RenderMessagePage creates both folders through
 * RenderMessageBody, which collects the shown texts once with CollectBodyTexts and hands that one
 * BodyTexts to both RenderBodyPart and WriteAttachmentList, so a part shown in the body is never
 * also listed as a file. RenderBodyPart saves the pictures first, since the cid: rewriting of HTML
 * bodies needs the map from content id to saved path. WritePageFile then wraps the fragment with
 * the fixed head and style. CollectInlineParts separately gathers the inline pictures as in-memory
 * items.
 */
#include "emlconv/message_page.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "emlconv/eml_load.h"
#include "emlconv/html_references.h"
#include "emlconv/text_decoders.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "platform/text.h"
#include "platform/path_text.h"

namespace emlconv {
namespace {

// The label goes in unescaped, so only literal labels without markup may be passed; the value is
// escaped.
void AppendRow(std::string& out, const char* label, std::string_view value) {
  out += "<tr><td class=\"lbl\">";
  out += label;
  out += "</td><td>";
  out += EscapeHtml(value);
  out += "</td></tr>";
}

// Both images and application parts qualify, so a PDF with a content id is saved as an asset too.
bool IsAssetCandidate(const MailPart& part) {
  const std::string type = part.MediaTypeName();
  return type == "image" || type == "application";
}

// Removes at most one leading '<' and one trailing '>': "<a1@x>" gives "a1@x", and a lone "<"
// gives "".
std::string StripAngles(std::string id) {
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  return id;
}

}  // namespace

// An empty folder gives the bare name, and a folder already ending in '/' gets no second one:
// L"job/" and L"a" give L"job/a".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

// The extra 1024 bytes reserved cover the head and style. kPageStyle closes the head and opens the
// body, so the fragment lands inside the body.
std::string BuildPage(std::string_view escapedTitle, std::string_view fragment) {
  std::string page;
  page.reserve(fragment.size() + 1024);
  page += kPageHeadOpen;
  page += escapedTitle;
  page += "</title>";
  page += kPageStyle;
  page += fragment;
  page += "</body></html>";
  return page;
}

// The subject is escaped here because BuildPage inserts the title as it is.
bool RenderMessagePage(const MailMessage& message, const std::wstring& jobFolder, RenderedPage& page,
                       std::string& error, const PageRenderOptions& options) {
  std::string fragment;
  if (!RenderMessageBody(message, jobFolder, fragment, error, options)) return false;
  return WritePageFile(jobFolder, EscapeHtml(GetSubjectText(message)), fragment, page, error);
}

bool WritePageFile(const std::wstring& jobFolder, std::string_view escapedTitle, std::string_view fragment,
                   RenderedPage& page, std::string& error) {
  const std::wstring pagePath = JoinPath(jobFolder, L"index.html");
  if (!tovrin::WriteStringToFile(pagePath, BuildPage(escapedTitle, fragment))) {
    error = kCannotWriteIndex;
    return false;
  }
  page.pagePath = pagePath;
  page.jobFolder = jobFolder;
  return true;
}

bool RenderMessageBody(const MailMessage& message, const std::wstring& jobFolder, std::string& fragment,
                       std::string& error, const PageRenderOptions& options) {
  // Both folders are created even when images are off or the message has no pictures.
  const std::wstring assetFolder = JoinPath(jobFolder, L"assets");
  if (!tovrin::EnsureDirectory(jobFolder) || !tovrin::EnsureDirectory(assetFolder)) {
    error = kCannotCreateWorkDir;
    return false;
  }
  std::string body;
  BodyTexts texts;
  CollectBodyTexts(message.Root(), texts);
  if (!RenderBodyPart(message, texts, assetFolder, options, body, error)) return false;
  std::string out;
  out.reserve(body.size() + 2048);
  // The order is fixed: header table, then body div, then attachment list.
  WriteHeaderTable(out, message);
  out += "<div class=\"body\">";
  out += body;
  out += "</div>";
  WriteAttachmentList(out, message, texts);
  fragment = std::move(out);
  return true;
}

void WriteHeaderTable(std::string& out, const MailMessage& message) {
  const std::string subject = GetSubjectText(message);
  const std::string date = FormatMessageDate(message);
  out += "<table class=\"hdr\">";
  // From and To rows are always written, even when empty; Date and Cc appear only when they have
  // text.
  AppendRow(out, "From", FormatSenderText(message.From()));
  if (!date.empty()) AppendRow(out, "Date", date);
  AppendRow(out, "To", FormatSenderText(message.To()));
  if (!message.Cc().empty()) AppendRow(out, "Cc", FormatSenderText(message.Cc()));
  AppendRow(out, "Subject", subject);
  out += "</table>";
}

bool RenderBodyPart(const MailMessage& message, const std::wstring& assetFolder, const PageRenderOptions& options,
                    std::string& body, std::string& error) {
  BodyTexts texts;
  CollectBodyTexts(message.Root(), texts);
  return RenderBodyPart(message, texts, assetFolder, options, body, error);
}

bool RenderBodyPart(const MailMessage& message, const BodyTexts& texts, const std::wstring& assetFolder,
                    const PageRenderOptions& options, std::string& body, std::string& error) {
  AssetMap assets;
  int counter = 0;
  // Assets are saved before the empty-body check, so pictures reach disk even when the placeholder
  // is shown. The counter starts at 0, so the first file is asset_1.
  if (options.images && !SaveInlineAssets(message.Root(), assetFolder, assets, counter, error, options.assetPrefix)) {
    return false;
  }
  if (texts.shown.empty()) {
    body = kNoDisplayableBody;
    return true;
  }
  body.clear();
  for (const ShownText& piece : texts.shown) {
    // A rule between parts, as readers draw between inline parts.
    if (!body.empty()) body += "<hr>";
    // With images on, cid: references are pointed at the saved files; with images off, img tags
    // are removed so that no picture loads.
    if (piece.html) {
      // The message's own meta refresh or base would take the page
      // elsewhere (in the PDF, a one-page error instead of the message).
      body += DropPageNavigation(options.images ? ReplaceCidReferences(piece.text, assets) : StripImageTags(piece.text));
    } else {
      // Plain text is escaped and set in a pre-wrap block, so its line breaks survive while long
      // lines still wrap.
      body += kPreOpen + EscapeHtml(piece.text) + "</pre>";
    }
  }
  return true;
}

namespace {

bool IsInlineText(const MailPart& part) {
  return part.mediaType == "text" && (part.subtype == "html" || part.subtype == "plain") &&
         part.disposition != MailDisposition::kAttachment;
}

// Leaves are kept only if they are inline text. Inside an alternative, the first child whose parts
// include the preferred subtype wins. Otherwise the first child yielding any part is used, because
// chosen stays empty until one does. Example: alternative [plain, html] with "html" preferred: the
// first child gives [plain] and is held, the second gives [html], matches and replaces it.
void CollectShown(const MailPart& part, std::string_view preferred, std::vector<const MailPart*>& out, size_t depth) {
  if (part.mediaType != "multipart") {
    if (IsInlineText(part)) out.push_back(&part);
    return;
  }
  // The limit applies only to nesting: a multipart at kMaxMimeDepth or deeper contributes nothing.
  if (depth >= kMaxMimeDepth) return;
  if (part.subtype != "alternative") {
    for (const MailPart& child : part.children) CollectShown(child, preferred, out, depth + 1);
    return;
  }
  std::vector<const MailPart*> chosen;
  for (const MailPart& child : part.children) {
    std::vector<const MailPart*> option;
    CollectShown(child, preferred, option, depth + 1);
    if (std::any_of(option.begin(), option.end(), [&](const MailPart* p) { return p->subtype == preferred; })) {
      chosen = std::move(option);
      break;
    }
    if (chosen.empty()) chosen = std::move(option);
  }
  out.insert(out.end(), chosen.begin(), chosen.end());
}

}  // namespace

std::vector<const MailPart*> ShownTextParts(const MailPart& part, std::string_view preferred) {
  std::vector<const MailPart*> parts;
  CollectShown(part, preferred, parts, 0);
  return parts;
}

// shown is appended to while plainShown is replaced, so each BodyTexts must be filled once,
// starting empty.
void CollectBodyTexts(const MailPart& part, BodyTexts& texts) {
  // The page declares UTF-8, so a text in any other charset is converted here.
  for (const MailPart* shown : ShownTextParts(part, "html")) {
    texts.shown.push_back({shown, DecodeToUtf8(shown->content.Decoded(), shown->charset), shown->subtype == "html"});
  }
  // The plain-preferred choice is kept only so that alternatives not shown are also left out of
  // the attachment list.
  texts.plainShown = ShownTextParts(part, "plain");
}

bool SaveInlineAssets(const MailPart& part, const std::wstring& assetFolder, AssetMap& assets, int& counter,
                      std::string& error, const std::string& prefix) {
  if (part.mediaType == "multipart") {
    bool ok = true;
    for (const MailPart& child : part.children) {
      // The call comes before "&& ok" so that a failed write does not stop the later parts from
      // being saved.
      ok = SaveInlineAssets(child, assetFolder, assets, counter, error, prefix) && ok;
    }
    return ok;
  }
  if (!IsAssetCandidate(part)) return true;
  // A part marked as attachment is still saved when it has a content id, since HTML may reference
  // it by cid:.
  if (part.disposition == MailDisposition::kAttachment && part.contentId.empty()) return true;
  // Empty parts are skipped before the counter moves, so numbers have no gaps.
  if (part.content.DecodesEmpty()) return true;
  ++counter;
  // The counter is shared through the recursion, so files are numbered in tree order; with prefix
  // "m1_", the third picture, a png, becomes "m1_asset_3.png".
  const std::string name = prefix + "asset_" + std::to_string(counter) + ExtensionForSubtype(part.subtype);
  if (!part.content.WriteDecoded(platform::NarrowPath(JoinPath(assetFolder, platform::Utf8ToWide(name))))) {
    error = kCannotWriteAsset;
    return false;
  }
  // Only parts with a content id can be referenced. The key drops the angle brackets, and the path
  // is relative to index.html. A repeated id keeps the last part saved.
  if (!part.contentId.empty()) assets[StripAngles(part.contentId)] = "assets/" + name;
  return true;
}

// The subtype must match exactly; anything else gets ".bin".
std::string ExtensionForSubtype(std::string_view subtype) {
  if (subtype == "jpeg" || subtype == "jpg") return ".jpg";
  if (subtype == "png") return ".png";
  if (subtype == "gif") return ".gif";
  if (subtype == "webp") return ".webp";
  if (subtype == "bmp") return ".bmp";
  return ".bin";
}

std::string ReplaceCidReferences(std::string_view html, const AssetMap& assets) {
  if (assets.empty()) return std::string(html);
  // Distinct key lengths in descending order, so each hit tries at most one lookup per length,
  // longest first.
  std::set<size_t, std::greater<>> lengths;
  for (const auto& entry : assets) lengths.insert(entry.first.size());
  static constexpr std::string_view kCid = "cid:";
  std::string out;
  out.reserve(html.size());
  size_t copied = 0;
  size_t from = 0;
  std::string key;
  for (;;) {
    const size_t hit = html.find(kCid, from);
    if (hit == std::string_view::npos) break;
    // Keys are matched as a prefix of the text after "cid:". With keys "part1" and "part10",
    // "cid:part10" tries length 6 first and finds "part10".
    const std::string_view rest = html.substr(hit + kCid.size());
    const std::string* address = nullptr;
    size_t keyLength = 0;
    for (const size_t length : lengths) {
      if (length > rest.size()) continue;
      key.assign(rest.substr(0, length));
      if (const auto it = assets.find(key); it != assets.end()) {
        address = &it->second;
        keyLength = length;
        break;
      }
    }
    // With no key here, the search resumes one byte past this "cid:", so overlapping text is still
    // scanned.
    if (address == nullptr) {
      from = hit + 1;
      continue;
    }
    // "cid:" and the key are both replaced by the path: "cid:part1" becomes "assets/asset_1.png".
    out.append(html, copied, hit - copied);
    out += *address;
    copied = from = hit + kCid.size() + keyLength;
  }
  out.append(html, copied);
  return out;
}

std::string StripImageTags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    // "<img" is matched in any letter case, and the tag is dropped through its next '>'. An
    // unclosed tag drops everything from it to the end.
    if (html[i] == '<' && i + 3 < html.size() && (html[i + 1] == 'i' || html[i + 1] == 'I') &&
        (html[i + 2] == 'm' || html[i + 2] == 'M') && (html[i + 3] == 'g' || html[i + 3] == 'G')) {
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    out += html[i++];
  }
  return out;
}

void WriteAttachmentList(std::string& out, const MailMessage& message) {
  BodyTexts texts;
  CollectBodyTexts(message.Root(), texts);
  WriteAttachmentList(out, message, texts);
}

void WriteAttachmentList(std::string& out, const MailMessage& message, const BodyTexts& texts) {
  const std::vector<const MailPart*> files = ListedFiles(message, texts);
  if (files.empty()) return;
  out += "<div class=\"att\"><strong>Attachments:</strong><ul>";
  for (const MailPart* part : files) {
    // A part without a name is listed as "(attachment)"; names are escaped.
    out += "<li>" + (part->name.empty() ? std::string("(attachment)") : EscapeHtml(part->name)) + "</li>";
  }
  out += "</ul></div>";
}

namespace {

// The parts shown are looked up in a set: a message of many thousand text
// parts costs no more than one pass.
void CollectListed(const MailPart& part, const BodyTexts& texts, const std::unordered_set<const MailPart*>& shown,
                   std::vector<const MailPart*>& files, size_t depth) {
  if (part.mediaType == "multipart") {
    // As in CollectShown, parts nested past kMaxMimeDepth are neither shown nor listed.
    if (depth >= kMaxMimeDepth) return;
    for (const MailPart& child : part.children) CollectListed(child, texts, shown, files, depth + 1);
    return;
  }
  if (shown.count(&part) != 0) return;
  const std::string id = StripAngles(part.contentId);
  const auto showsPicture = [&](const ShownText& piece) {
    return piece.html && piece.text.find("cid:" + id) != std::string::npos;
  };
  // A picture is hidden when any shown HTML contains "cid:" followed by its id, found as a plain
  // substring.
  if (!id.empty() && std::any_of(texts.shown.begin(), texts.shown.end(), showsPicture)) return;
  // Inline text without a name is left out; any named, attached or non-text part is listed.
  if (part.disposition == MailDisposition::kAttachment || !part.name.empty() || part.mediaType != "text") {
    files.push_back(&part);
  }
}

}  // namespace

std::vector<const MailPart*> ListedFiles(const MailMessage& message, const BodyTexts& texts) {
  // Both preference lists are merged so that neither alternative is listed as a file.
  std::unordered_set<const MailPart*> shown(texts.plainShown.begin(), texts.plainShown.end());
  for (const ShownText& piece : texts.shown) shown.insert(piece.part);
  std::vector<const MailPart*> files;
  CollectListed(message.Root(), texts, shown, files, 0);
  return files;
}

void CollectInlineParts(const MailPart& part, std::vector<InlinePart>& list) {
  if (part.mediaType == "multipart") {
    for (const MailPart& child : part.children) CollectInlineParts(child, list);
    return;
  }
  // Unlike SaveInlineAssets, parts marked as attachment are never taken here, even with a content
  // id.
  if (!IsAssetCandidate(part) || part.disposition == MailDisposition::kAttachment) return;
  const std::string id = StripAngles(part.contentId);
  if (id.empty() || part.content.DecodesEmpty()) return;
  InlinePart item;
  item.content = part.content.Decoded();
  item.contentId = id;
  item.mimeType = part.MediaTypeName() + "/" + part.subtype;
  item.fileName = part.name;
  // Without a file name, one is built from the id with every character outside letters, digits,
  // '-' and '_' replaced: "img.01@x" as png gives "inline_img_01_x.png".
  if (item.fileName.empty()) {
    std::string safe = id;
    for (char& c : safe) {
      const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                        c == '_';
      if (!keep) c = '_';
    }
    if (safe.empty()) safe = "part";
    item.fileName = "inline_" + safe + ExtensionForSubtype(part.subtype);
  }
  list.push_back(std::move(item));
}

}  // namespace emlconv
