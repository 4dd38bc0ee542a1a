/*
 * Renders a message preview into an HTML page, normally on one worker thread at a time, and
 * navigates the host to it. requestCount_ grows with every request and every stop. A result is
 * shown only when its number still equals that count, so stale loads are dropped and their
 * temporary folder is deleted with the PreviewResult. A request that arrives while a thread runs
 * parks its row, and OnLoaded starts it once the thread is joined. The folder of the page on
 * screen is kept until the next page replaces it or the loader is destroyed.
 */
#include "window/message_preview.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "enginecore/engine_utils.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "window/ids.h"

namespace window {

// Inserts kPreviewContentPolicy after a UTF-8 byte-order mark, and after a leading doctype matched
// case-insensitively past white space. For "<!DOCTYPE html><b>" the close is at 14, so at becomes
// 15 and the policy lands before "<b>". Without a doctype it goes at 0, or at 3 after the mark.
std::string InsertPreviewPolicy(const std::string& page) {
  size_t at = 0;
  if (page.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  size_t probe = at;
  while (probe < page.size() && std::isspace(static_cast<unsigned char>(page[probe]))) ++probe;
  // probe never exceeds size, so this subtraction cannot wrap; fewer than nine bytes left means no
  // doctype check.
  if (page.size() - probe >= 9) {
    std::string head = page.substr(probe, 9);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head == "<!doctype") {
      const size_t close = page.find('>', probe);
      if (close != std::string::npos) at = close + 1;
    }
  }
  std::string out = page;
  out.insert(at, kPreviewContentPolicy);
  return out;
}

// Reads the file as raw bytes and rewrites it with the policy inserted, mode 0600. It returns
// false if the file cannot be opened or read, otherwise it returns the write's result.
bool ProtectPreviewPage(const std::wstring& htmlPath) {
  const std::string path = platform::WideToUtf8(htmlPath);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  in.close();
  return platform::WriteWholeFile(path, InsertPreviewPolicy(page), 0600);
}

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
  if (!host_.EnsureCreated()) return;
  if (row != nullptr) {
    StartLoad(*row);
    return;
  }
  Stop();
  host_.NavigateBlank();
}

void MessagePreviewLoader::StartLoad(const tovrin::PstMessageInfo& row) {
  // Each new request makes any result already on its way stale.
  ++requestCount_;
  // Only one worker runs at a time; a newer row overwrites any row parked earlier.
  if (thread_.joinable()) {
    parked_ = row;
    pending_ = true;
    return;
  }
  current_ = row;
  currentNo_ = requestCount_;
  if (!synchronous_) {
    try {
      // The thread reads current_, which stays put while the thread runs because StartLoad only
      // parks rows then.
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
  PreviewResult result;
  result.ok = render_(current_, result.htmlPath, result.folder);
  if (result.ok) Show(result.htmlPath, result.ReleaseFolder());
}

void MessagePreviewLoader::OnLoaded(std::unique_ptr<PreviewResult> result) {
  // Only the thread that served the current request is joined here: a late
  // result of a loader that a stop already joined must not make the window
  // wait for the load running now.
  if (thread_.joinable() && result != nullptr && result->requestNo == currentNo_) thread_.join();
  // A requestNo equal to requestCount_ means no newer request and no Stop came after this load
  // started.
  if (result != nullptr && result->requestNo == requestCount_ && result->ok && host_.EnsureCreated()) {
    Show(result->htmlPath, result->ReleaseFolder());
  }
  result.reset();  // a stale or failed result's folder goes with it
  // A parked row starts only once no thread is left to join, so a late result from an older load
  // never starts a second worker.
  if (pending_ && !thread_.joinable()) {
    pending_ = false;
    StartLoad(parked_);
  }
}

void MessagePreviewLoader::Stop() {
  // Bumping the count here makes the result of the thread joined below stale when it arrives.
  ++requestCount_;
  pending_ = false;
  if (thread_.joinable()) thread_.join();
}

void MessagePreviewLoader::ClearShown() {
  if (!shownFolder_.empty()) tovrin::DeleteFolderTree(shownFolder_);
  shownFolder_.clear();
}

void MessagePreviewLoader::Show(const std::wstring& htmlPath, std::wstring folder) {
  ClearShown();
  shownFolder_ = std::move(folder);
  host_.Navigate(htmlPath);
}

}  // namespace window
