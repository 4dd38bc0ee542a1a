// The page of one parsed message: "index.html" in a job folder with a
// header table, the body and the attachment names, and beside it "assets"
// with the inline pictures the body shows. Bodies are converted to UTF-8
// from their part's charset, since the page declares UTF-8. No file name is
// ever taken from the message: assets are numbered.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "enginecore/html_escape.h"
#include "emlconv/mail_kit.h"

namespace emlconv {

inline constexpr char kCannotCreateWorkDir[] = "Cannot create temp work directory.";
inline constexpr char kCannotWriteIndex[] = "Cannot write index.html.";
inline constexpr char kCannotWriteAsset[] = "Cannot write inline asset.";
inline constexpr char kNoDisplayableBody[] = "<p><em>(No displayable body)</em></p>";
inline constexpr char kPreOpen[] = "<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">";

// Pieces 1 and 4 to 8 of every page: the head up to the title, and from the
// style sheet to the opening body tag.
inline constexpr char kPageHeadOpen[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
inline constexpr char kPageStyle[] =
    "<style>body{font-family:\"Segoe UI\",\"Segoe UI Emoji\",Arial,sans-serif;margin:16px;color:#222;}"
    ".hdr{border-collapse:collapse;margin-bottom:16px;width:100%;}"
    ".hdr td{padding:4px 8px;vertical-align:top;}"
    ".hdr .lbl{font-weight:600;width:72px;color:#555;}"
    ".att{margin-top:24px;font-size:90%;color:#555;}</style></head><body>";

struct PageRenderOptions {
  bool images = true;
  std::string assetPrefix;  // UTF-8
};

struct RenderedPage {
  std::wstring pagePath;
  std::wstring jobFolder;
};

// One text part the page shows, with its text as UTF-8.
struct ShownText {
  const MailPart* part = nullptr;
  std::string text;
  bool html = false;
};

struct BodyTexts {
  // Every inline text part, in the message's order: what the page shows,
  // HTML where an alternative offers it.
  std::vector<ShownText> shown;
  // The same parts with plain text preferred in alternatives; neither these
  // nor the shown ones are files to list.
  std::vector<const MailPart*> plainShown;
};

struct InlinePart {
  std::string content;
  std::string fileName;
  std::string contentId;
  std::string mimeType;
};

using AssetMap = std::map<std::string, std::string>;

// "<folder>/<name>", one separator between them.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// The whole page from its title (escaped already) and fragment.
std::string BuildPage(std::string_view escapedTitle, std::string_view fragment);

// Writes that page as "index.html" in the job folder and names both in
// `page`; false with kCannotWriteIndex when the file cannot be written.
bool WritePageFile(const std::wstring& jobFolder, std::string_view escapedTitle, std::string_view fragment,
                   RenderedPage& page, std::string& error);

bool RenderMessagePage(const MailMessage& message, const std::wstring& jobFolder, RenderedPage& page,
                       std::string& error, const PageRenderOptions& options);
bool RenderMessageBody(const MailMessage& message, const std::wstring& jobFolder, std::string& fragment,
                       std::string& error, const PageRenderOptions& options);
void WriteHeaderTable(std::string& out, const MailMessage& message);
bool RenderBodyPart(const MailMessage& message, const std::wstring& assetFolder, const PageRenderOptions& options,
                    std::string& body, std::string& error);
bool RenderBodyPart(const MailMessage& message, const BodyTexts& texts, const std::wstring& assetFolder,
                    const PageRenderOptions& options, std::string& body, std::string& error);
// The text parts a reader is shown, in order, as mail readers show them:
// every text/plain and text/html part that is not an attachment (an
// attached text or HTML file is a file the page lists), wherever it is
// nested, two text parts of a multipart/mixed and a text after a picture
// alike; of a multipart/alternative only the first alternative that holds
// the preferred kind ("html" or "plain"), else its first that shows any.
// Message parts are not looked into.
std::vector<const MailPart*> ShownTextParts(const MailPart& part, std::string_view preferred);
// Fills `texts` from ShownTextParts with each preference.
void CollectBodyTexts(const MailPart& part, BodyTexts& texts);
// False when an asset could not be written (the error says so); the other
// parts are still saved.
bool SaveInlineAssets(const MailPart& part, const std::wstring& assetFolder, AssetMap& assets, int& counter,
                      std::string& error, const std::string& prefix);
std::string ExtensionForSubtype(std::string_view subtype);
// One pass from left to right: at each "cid:" the longest matching key is
// replaced, so "cid:part1" never eats into "cid:part10".
std::string ReplaceCidReferences(std::string_view html, const AssetMap& assets);
std::string StripImageTags(std::string_view html);
void WriteAttachmentList(std::string& out, const MailMessage& message);
void WriteAttachmentList(std::string& out, const MailMessage& message, const BodyTexts& texts);

// Every file the message carries that the page does not show, wherever it
// is nested: parts with disposition attachment, parts with a file name,
// parts that are not text (an attached message too; messages inside are
// not looked into), and a message that is itself one attachment. Not
// listed: the shown texts, and pictures an HTML text shows by "cid:".
std::vector<const MailPart*> ListedFiles(const MailMessage& message, const BodyTexts& texts);
using tovrin::EscapeHtml;
void CollectInlineParts(const MailPart& part, std::vector<InlinePart>& list);

}  // namespace emlconv
