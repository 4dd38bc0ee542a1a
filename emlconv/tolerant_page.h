// The page of a message the mail kit refused even after mending: a lenient
// reader of its own takes the header fields from the raw text, walks the
// MIME parts by their boundaries (at most 6 levels deep), decodes the first
// HTML and the first plain text and gathers the attachment names. No asset
// is saved and no file is named after message text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emlconv/message_page.h"

namespace emlconv {

inline constexpr char kNothingReadable[] = "Nothing readable in the message.";
inline constexpr char kTolerantNotice[] =
    "Recovered message: this email did not follow the mail format strictly, so it was read in a tolerant "
    "mode. Text and attachment names may be incomplete.";
inline constexpr int kMaxTolerantDepth = 6;

struct RawMessage {
  std::string from;
  std::string to;
  std::string cc;
  std::string subject;
  std::string date;
  std::string body;  // an HTML fragment
  std::vector<std::string> attachmentNames;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool RenderTolerantPage(const std::wstring& path, const std::wstring& jobFolder, RenderedPage& page,
                        std::string& error);
bool RenderTolerantFragment(const std::wstring& path, std::string& fragment);
std::string WriteTolerantHtml(const RawMessage& message);
std::string TolerantHeaderRow(std::string_view label, std::string_view value);
bool ReadRawMessage(std::string_view text, RawMessage& message);
void SplitHeaders(std::string_view text, HeaderList& headers, std::string_view& body);
// The first header of that name, any letter case; empty when missing.
std::string LookupHeader(const HeaderList& headers, std::string_view name);
std::vector<std::string_view> SplitMultipartBody(std::string_view body, std::string_view boundary);
void CollectRawParts(std::string_view partText, int depth, RawMessage& message, std::string& html,
                     std::string& plain);
std::string GetHeaderParameter(std::string_view headerValue, std::string_view name);
std::string MediaTypeOf(std::string_view contentType);
std::string DecodeBodyText(std::string_view body, std::string_view transferEncoding, std::string_view charset);

}  // namespace emlconv
