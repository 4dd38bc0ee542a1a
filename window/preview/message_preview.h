// The message preview without its browser: a selected row is rendered to
// an HTML page by the engine on a loader thread, one load at a time, with
// one waiting slot that only the newest request keeps. Results that a newer
// request or a stop overtook are only cleaned up; the page on show keeps
// its temporary folder until the next page replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "archive/pst_archive.h"
#include "window/common/text_lookup.h"
#include "window/common/window_message.h"

namespace window {

// Mail is hostile: the page loads nothing at all from outside itself (no
// network, no other local file, no frame), keeping only inline styles and
// inline (data:) pictures. Scripts are off in the browser as well.
inline constexpr char kPreviewContentPolicy[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; img-src data:; font-src data:\">";

// The page with the policy as its first element: after a byte-order mark
// and a doctype, before anything else, so the parser puts it into the head
// before any content can ask for a resource.
std::string InsertPreviewPolicy(const std::string& page);
// The same for the page file, rewritten in place; false when it cannot be
// read or written (the page must then not be shown).
bool ProtectPreviewPage(const std::wstring& htmlPath);

// What the preview says under a row's headers when the engine gives no page
// for it.
inline constexpr KeyedText kPreviewNoBody{L"JQD_PREVIEW_NO_BODY", L"This message has no displayable body."};
inline constexpr KeyedText kPreviewFailedFormat{L"JQD_PREVIEW_FAILED", L"This message could not be shown: %s"};

// A page of the row's own headers (from, date, to, subject) and `notice`.
std::string BuildNoticePage(const tovrin::PstMessageInfo& row, const std::string& notice);
// The same written into a new numbered folder under the engine's temporary
// folder; false when it cannot be written (the folder is then deleted).
bool WriteNoticePage(const tovrin::PstMessageInfo& row, const std::string& notice, std::wstring& htmlPath,
                     std::wstring& folder);
// The notice for the engine's failure text.
// In the current language, as UTF-8; safe on any thread.
std::string PreviewNotice(const std::string& engineError);

// A loader's result as it crosses to the user-interface thread
// (kMsgPreviewLoaded). It owns its temporary folder: a result dropped
// anywhere (stale, failed, still queued when the window goes) deletes it.
struct PreviewResult : MessageRecord {
  ~PreviewResult() override;
  // Hands the folder over to whoever shows the page.
  std::wstring ReleaseFolder();

  int32_t requestNo = 0;
  bool ok = false;
  std::wstring htmlPath;
  std::wstring folder;  // empty when the engine made none
};

// What the loader needs of the browser.
class PreviewHost {
 public:
  virtual ~PreviewHost() = default;
  // Makes sure the browser exists (one attempt per window); false when the
  // window runs without preview.
  virtual bool EnsureCreated() = 0;
  virtual void Navigate(const std::wstring& htmlPath) = 0;
  virtual void NavigateBlank() = 0;
};

// Renders one row: the page and its folder, false when it failed (the
// folder is still set when one was made).
using PreviewRender = std::function<bool(const tovrin::PstMessageInfo& row, std::wstring& htmlPath,
                                         std::wstring& folder)>;

class MessagePreviewLoader {
 public:
  MessagePreviewLoader(PreviewHost& host, MessageChannel& channel, PreviewRender render);
  // Stops the loader and deletes the folder on show.
  ~MessagePreviewLoader();
  MessagePreviewLoader(const MessagePreviewLoader&) = delete;
  MessagePreviewLoader& operator=(const MessagePreviewLoader&) = delete;

  // A row was selected: `row` is null when there is no archive or no valid
  // row, which stops the loader and blanks the browser.
  void Request(const tovrin::PstMessageInfo* row);
  // Starts a load, or parks the request while one runs.
  void StartLoad(const tovrin::PstMessageInfo& row);
  // A result arrived on the user-interface thread.
  void OnLoaded(std::unique_ptr<PreviewResult> result);
  // Every outstanding result becomes stale, the waiting request goes, the
  // loader is joined.
  void Stop();
  // Deletes the folder of the page on show.
  void ClearShown();

  bool Loading() const { return thread_.joinable(); }
  bool Pending() const { return pending_; }
  int32_t RequestCount() const { return requestCount_; }
  const std::wstring& ShownFolder() const { return shownFolder_; }

  // For tests: loads run on the calling thread as when no thread can start.
  void ForceSynchronous(bool on) { synchronous_ = on; }

 private:
  void Show(const std::wstring& htmlPath, std::wstring folder);

  PreviewHost& host_;
  MessageChannel& channel_;
  PreviewRender render_;
  std::thread thread_;
  int32_t requestCount_ = 0;
  tovrin::PstMessageInfo current_;  // read by the loader; written only while none runs
  int32_t currentNo_ = 0;
  bool pending_ = false;
  tovrin::PstMessageInfo parked_;
  std::wstring shownFolder_;
  bool synchronous_ = false;
};

}  // namespace window
