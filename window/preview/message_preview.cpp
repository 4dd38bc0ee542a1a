/*
 * Turns a selected message row into a preview page and shows it. The render callback runs on one
 * loader thread, and its result comes back through the message channel as a PreviewResult.
 * OnLoaded shows that result only while its request number is still the newest. A request made
 * while a load runs is parked, and only the latest parked row survives until that load's result is
 * handled. Each shown page's temporary folder stays in shownFolder_ until a later page, a blank
 * preview or the loader's end deletes it.
 */
#include "window/preview/message_preview.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "enginecore/engine_folders.h"
#include "enginecore/html_escape.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/common/ids.h"
#include "window/common/message_rows.h"

namespace window {

// The policy goes after a UTF-8 byte-order mark, and after the doctype's closing '>' when the
// first non-space text is a case-insensitive "<!doctype". Example: "  <!doctype html><p>x" gives
// probe 2, the '>' sits at 16, and the policy lands at 17, just before "<p>".
std::string InsertPreviewPolicy(const std::string& page) {
  size_t at = 0;
  if (page.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  size_t probe = at;
  while (probe < page.size() && std::isspace(static_cast<unsigned char>(page[probe]))) ++probe;
  // Fewer than nine bytes after the spaces cannot hold a doctype, so the policy stays right after
  // the mark, or at 0.
  if (page.size() - probe >= 9) {
    std::string head = page.substr(probe, 9);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head == "<!doctype") {
      const size_t close = page.find('>', probe);
      // A doctype with no '>' leaves the policy at the start rather than inside the unfinished
      // tag.
      if (close != std::string::npos) at = close + 1;
    }
  }
  std::string out = page;
  out.insert(at, kPreviewContentPolicy);
  return out;
}

// The page is read in binary so no byte is translated, then written back whole with owner-only
// permissions.
bool ProtectPreviewPage(const std::wstring& htmlPath) {
  const std::string path = platform::NarrowPath(htmlPath);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error sets bad(); reaching end of file sets eof and fail, which the full read
  // always does.
  if (in.bad()) return false;
  in.close();
  return platform::WriteWholeFile(path, InsertPreviewPolicy(page), 0600);
}

namespace {

// An empty value yields no line at all, so a row without, say, recipients shows no bare label.
std::string HeaderLine(const char* label, const std::string& value) {
  if (value.empty()) return std::string();
  return std::string("<div><b>") + label + ":</b> " + tovrin::EscapeHtml(value) + "</div>";
}

}  // namespace

std::string BuildNoticePage(const tovrin::PstMessageInfo& row, const std::string& notice) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + tovrin::EscapeHtml(row.subject) +
                     "</title></head><body>"
                     "<div style=\"font-family:Segoe UI,Arial,sans-serif;font-size:13px;margin-bottom:12px;\">";
  page += HeaderLine("From", platform::WideToUtf8(FormatSender(row.senderName, row.senderEmail)));
  // A date of 0 counts as no date, so no Date line is written.
  if (row.date != 0) page += HeaderLine("Date", platform::WideToUtf8(FormatMessageDate(row.date)));
  page += HeaderLine("To", row.displayTo);
  page += HeaderLine("Subject", row.subject);
  page += "<hr/></div><p style=\"font-family:Segoe UI,Arial,sans-serif;font-size:13px;color:#555;\"><i>" +
          tovrin::EscapeHtml(notice) + "</i></p></body></html>";
  return page;
}

bool WriteNoticePage(const tovrin::PstMessageInfo& row, const std::string& notice, std::wstring& htmlPath,
                     std::wstring& folder) {
  // The atomic counter gives each call in the process its own folder number, even across threads.
  static std::atomic<uint32_t> serial{0};
  htmlPath.clear();
  folder.clear();
  const std::wstring base = tovrin::GetEngineTempBase();
  if (base.empty()) return false;
  folder = base + L"pst_preview_notice/" + std::to_wstring(serial.fetch_add(1)) + L"/";
  htmlPath = folder + L"preview.html";
  if (tovrin::EnsureDirectory(folder) &&
      platform::WriteWholeFile(platform::NarrowPath(htmlPath), BuildNoticePage(row, notice), 0600)) {
    return true;
  }
  // On any failure the partly made folder is deleted and both outputs are cleared, so the caller
  // gets no path to a half-written page.
  tovrin::DeleteFolderTree(folder);
  folder.clear();
  htmlPath.clear();
  return false;
}

// An empty error or the engine's no-body code gives the no-body text. Any other error replaces the
// format's "%s", e.g. "bad block" gives "This message could not be shown: bad block".
std::string PreviewNotice(const std::string& engineError) {
  if (engineError.empty() || engineError == tovrin::kErrNoBody) return platform::WideToUtf8(LocalText(kPreviewNoBody));
  std::string text = platform::WideToUtf8(LocalText(kPreviewFailedFormat));
  text.replace(text.find("%s"), 2, engineError);
  return text;
}

// Unless ReleaseFolder emptied it, the folder goes with the result, which is how stale or failed
// results clean up.
PreviewResult::~PreviewResult() {
  if (!folder.empty()) tovrin::DeleteFolderTree(folder);
}

std::wstring PreviewResult::ReleaseFolder() { return std::exchange(folder, std::wstring()); }

MessagePreviewLoader::MessagePreviewLoader(PreviewHost& host, MessageChannel& channel, PreviewRender render)
    : host_(host), channel_(channel), render_(std::move(render)) {}

MessagePreviewLoader::~MessagePreviewLoader() {
  Stop();
  ClearShown();
}

void MessagePreviewLoader::Request(const tovrin::PstMessageInfo* row) {
  // Without a browser nothing is loaded, stopped or cleared.
  if (!host_.EnsureCreated()) return;
  if (row != nullptr) {
    StartLoad(*row);
    return;
  }
  // Stopping first means no later result can land over the blank page, and the browser leaves the
  // old page before its files are deleted.
  Stop();
  host_.NavigateBlank();
  ClearShown();
}

void MessagePreviewLoader::StartLoad(const tovrin::PstMessageInfo& row) {
  // Every request counts, parked ones included, so the running load's result is stale as soon as a
  // newer row is asked for. Example: load 1 runs, rows 2 and 3 arrive; the count is 3 and row 3 is
  // parked; result 1 is joined but not shown, then row 3 starts as request 4.
  ++requestCount_;
  if (thread_.joinable()) {
    parked_ = row;
    pending_ = true;
    return;
  }
  // current_ is written only here, with no loader running, because the thread reads it without a
  // lock.
  current_ = row;
  currentNo_ = requestCount_;
  if (!synchronous_) {
    try {
      thread_ = std::thread([this, requestNo = currentNo_] {
        auto result = std::make_unique<PreviewResult>();
        result->requestNo = requestNo;
        result->ok = render_(current_, result->htmlPath, result->folder);
        channel_.Post(kMsgPreviewLoaded, 0, 0, std::move(result));
      });
      return;
    } catch (const std::system_error&) {
      // No thread: the load runs here instead.
    }
  }
  // Nothing can overtake a synchronous load, so no request number is checked; a failed render's
  // folder goes with the result.
  PreviewResult result;
  result.ok = render_(current_, result.htmlPath, result.folder);
  if (result.ok) Show(result.htmlPath, result.ReleaseFolder());
}

void MessagePreviewLoader::OnLoaded(std::unique_ptr<PreviewResult> result) {
  // Only the thread that served the current request is joined here: a late
  // result of a loader that a stop already joined must not make the window
  // wait for the load running now.
  if (thread_.joinable() && result != nullptr && result->requestNo == currentNo_) thread_.join();
  // Shown only when no Request, StartLoad or Stop has come since this load began.
  if (result != nullptr && result->requestNo == requestCount_ && result->ok && host_.EnsureCreated()) {
    Show(result->htmlPath, result->ReleaseFolder());
  }
  result.reset();  // a stale or failed result's folder goes with it
  // The parked row starts only once no loader is joinable.
  if (pending_ && !thread_.joinable()) {
    pending_ = false;
    StartLoad(parked_);
  }
}

void MessagePreviewLoader::Stop() {
  // Incrementing the count makes any result still in flight stale; the join waits for the render
  // to finish.
  ++requestCount_;
  pending_ = false;
  if (thread_.joinable()) thread_.join();
}

void MessagePreviewLoader::ClearShown() {
  if (!shownFolder_.empty()) tovrin::DeleteFolderTree(shownFolder_);
  shownFolder_.clear();
}

void MessagePreviewLoader::Show(const std::wstring& htmlPath, std::wstring folder) {
  // The old folder is deleted and the new one recorded before the browser is sent to the new page.
  ClearShown();
  shownFolder_ = std::move(folder);
  host_.Navigate(htmlPath);
}

}  // namespace window
