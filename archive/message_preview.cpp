#include "archive/message_preview.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "enginecore/engine_folders.h"
#include "enginecore/filetime.h"
#include "platform/text.h"
#include "archive/walk/source_readers.h"
#include "archive/source/seh_guard.h"
#include "archive/rtf_text.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// A body counts as a full document only when one of these starts within its
// first bytes; a longer look would mistake fragments that quote a document.
constexpr size_t kDocumentProbeBytes = 64;
constexpr size_t kMinDocumentBytes = 5;

constexpr char kHeaderBlockOpen[] =
    "<div style=\"font-family:Segoe UI,Arial,sans-serif;font-size:13px;margin-bottom:12px;\">";
constexpr char kHeaderBlockClose[] = "<hr/></div>";
constexpr char kPageOpen[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
constexpr char kPageHeadEnd[] = "</title></head><body>";
constexpr char kPageClose[] = "</body></html>";
constexpr char kPlainOpen[] = "<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">";

std::string LowerCopy(const std::string& text, size_t limit) {
  return ToLowerText(text.substr(0, std::min(limit, text.size())));
}

// Decrements the running-preview count however the preview ends, after the
// lock (declared later) is released.
class RunningPreview {
 public:
  explicit RunningPreview(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~RunningPreview() { count_.fetch_sub(1); }
  RunningPreview(const RunningPreview&) = delete;
  RunningPreview& operator=(const RunningPreview&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

// Creates or truncates the page and writes it whole. Other processes may
// open the file meanwhile (nothing locks it).
bool WritePage(const std::wstring& pagePath, const std::string& page) {
  return platform::WriteWholeFile(platform::NarrowPath(pagePath), page, 0600);
}

}  // namespace

std::string BuildHeaderBlock(const PstMessageInfo& row) {
  std::string block = kHeaderBlockOpen;
  if (!row.senderName.empty() || !row.senderEmail.empty()) {
    block += "<div><b>From:</b> " + EscapeHtml(row.senderName);
    if (!row.senderEmail.empty()) block += " &lt;" + EscapeHtml(row.senderEmail) + "&gt;";
    block += "</div>";
  }
  const std::string date =
      FormatHeaderDate(static_cast<uint32_t>(row.date & 0xFFFFFFFFu), static_cast<uint32_t>(row.date >> 32));
  if (!date.empty()) block += "<div><b>Date:</b> " + EscapeHtml(date) + "</div>";
  if (!row.displayTo.empty()) block += "<div><b>To:</b> " + EscapeHtml(row.displayTo) + "</div>";
  if (!row.subject.empty()) block += "<div><b>Subject:</b> " + EscapeHtml(row.subject) + "</div>";
  block += kHeaderBlockClose;
  return block;
}

std::string InsertHeaderBlock(const std::string& document, const std::string& block) {
  const std::string lower = ToLowerText(document);
  const size_t body = lower.find("<body");
  if (body != std::string::npos) {
    const size_t close = lower.find('>', body);
    if (close != std::string::npos) {
      std::string out = document;
      out.insert(close + 1, block);
      return out;
    }
  }
  return block + document;
}

std::string BuildPreviewHtml(const PstMessageInfo& row, const std::string& body) {
  if (body.size() >= kMinDocumentBytes) {
    const std::string probe = LowerCopy(body, kDocumentProbeBytes);
    if (probe.find("<html") != std::string::npos || probe.find("<!doctype") != std::string::npos) {
      return kUtf8ByteOrderMark + InsertHeaderBlock(body, BuildHeaderBlock(row));
    }
  }
  std::string page = kPageOpen + EscapeHtml(row.subject) + kPageHeadEnd + BuildHeaderBlock(row);
  if (body.find('<') != std::string::npos && body.find('>') != std::string::npos) {
    page += "<div>" + body + "</div>";
  } else {
    page += kPlainOpen + EscapeHtml(body) + "</pre>";
  }
  page += kPageClose;
  return page;
}

bool PstArchive::PreviewMessage(const PstMessageInfo& row, std::wstring& pagePath, std::wstring& folderPath,
                                std::string& error) {
  error.clear();
  pagePath.clear();
  folderPath.clear();
  if (!isOpen) {
    error = kErrArchiveNotOpen;
    return false;
  }
  // The count goes up before the lock is waited for, so listing and counting
  // that have not yet taken the lock hold back and the preview comes next.
  const RunningPreview running(previewsRunning);
  const std::lock_guard<std::mutex> lock(mutex);

  SourceItemPtr folderItem;
  bool folderOpened = false;
  auto openStep = [&] { folderOpened = OpenFolderItem(row.folderIndex, folderItem); };
  if (!RunGuardedStep(kPlacePreviewBody, openStep) || !folderOpened) {
    (void)folderItem.release();
    error = kErrFolderItemUnavailable;
    return false;
  }

  bool found = false;
  std::string body;
  SourceItemPtr message;
  auto bodyStep = [&] {
    if (!GetMessageItem(folderItem.get(), row.sourceKind, row.indexInFolder, message)) return;
    found = true;
    body = ReadHtmlBodyUtf8(*message, ReadFileAnsiCodepage(*archiveSource));
    if (body.empty()) body = ReadPlainBody(*message);
    if (body.empty()) body = RtfPreviewFragment(ReadPropertyBinary(*message, kEntryRtfCompressed));
  };
  const bool returned = RunGuardedStep(kPlacePreviewBody, bodyStep);
  if (!returned) (void)message.release();  // the read faulted on it: freeing it could fault again
  message.reset();
  folderItem.reset();
  if (!returned || !found) {
    error = kErrMessageNotFound;
    return false;
  }
  if (body.empty()) {
    error = kErrNoBody;
    return false;
  }

  const uint32_t number = previewSerial.fetch_add(1);
  const std::wstring base = GetEngineTempBase();
  if (base.empty()) {  // never fall back to a folder relative to the working folder
    error = kErrPreviewWrite;
    return false;
  }
  char sub[64] = {};
  std::snprintf(sub, sizeof sub, "%s/%u/", kPreviewFolderName, number);
  folderPath = base + platform::Utf8ToWide(sub);
  EnsureDirectory(folderPath);  // a missing folder shows up as a failed write
  pagePath = folderPath + platform::Utf8ToWide(kPreviewFileName);
  if (!WritePage(pagePath, BuildPreviewHtml(row, body))) {
    error = kErrPreviewWrite;
    return false;
  }
  return true;
}

bool PstArchive::PreviewMessageAt(int32_t index, std::wstring& pagePath, std::wstring& folderPath, std::string& error) {
  if (!isOpen || index < 0 || static_cast<size_t>(index) >= messages.size()) {
    error = kErrInvalidMessageIndex;
    return false;
  }
  return PreviewMessage(messages[static_cast<size_t>(index)], pagePath, folderPath, error);
}

}  // namespace tovrin
