/*
 * Walks folders on a background thread and hands each entry that is not a folder to a callback.
 * ScanFolder lists a folder, sorts the names and visits them in turn, going into real sub-folders
 * only when asked. FolderScanner queues folders under its mutex, and Add starts one thread running
 * Run, which takes folders until the queue is empty or the stop flag is set, then calls onDone.
 * RequestStop sets that flag and clears the queue; Stop also joins the thread.
 */
#include "window/frame/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "platform/text.h"

namespace window {

namespace fs = std::filesystem;

std::wstring JoinScanPath(const std::wstring& folder, const std::wstring& name) {
  // An empty folder gives "/name".
  if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) return folder + name;
  return folder + L"/" + name;
}

void ScanFolder(const std::wstring& folder, bool descend, const std::atomic<bool>& stop, const ScanFileHandler& onFile,
                std::chrono::milliseconds pause) {
  std::error_code ec;
  fs::directory_iterator it(platform::ToFsPath(folder), ec);
  if (ec) return;
  // Names are gathered and sorted before any is handled; a listing error midway keeps the names
  // read so far.
  std::vector<std::wstring> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(platform::FromFsPath(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) {
    if (stop.load()) return;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = JoinScanPath(folder, name);
    const fs::path native = platform::ToFsPath(path);
    // symlink_status looks at the entry itself, so a link to a folder is not taken for a folder
    // here.
    const fs::file_status own = fs::symlink_status(native, ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      if (descend) ScanFolder(path, descend, stop, onFile, pause);
      continue;
    }
    // A link to a folder is never walked: a loop of links would not end.
    if (fs::is_symlink(own) && fs::is_directory(fs::status(native, ec))) continue;
    onFile(path);
    std::this_thread::sleep_for(pause);
  }
}

FolderScanner::FolderScanner(ScanFileHandler onFile, std::function<void()> onDone, std::chrono::milliseconds pause)
    : onFile_(std::move(onFile)), onDone_(std::move(onDone)), pause_(pause) {}

FolderScanner::~FolderScanner() { Stop(); }

bool FolderScanner::Add(const std::wstring& folder, bool descend) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.emplace_back(folder, descend);
  // A new folder clears an earlier stop, so Add after RequestStop scans again.
  stop_ = false;
  if (running_) return true;
  // A thread that found the queue empty has left its loop; it only posts
  // its end, so joining it here is short.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  try {
    thread_ = std::thread(&FolderScanner::Run, this);
  } catch (const std::system_error&) {
    running_ = false;
    queue_.clear();
    return false;
  }
  return true;
}

void FolderScanner::Run() {
  for (;;) {
    std::pair<std::wstring, bool> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // running_ is cleared under the same lock Add takes, so an Add that then sees it false
      // starts a new thread instead of queuing for one that is leaving.
      if (queue_.empty() || stop_.load()) {
        queue_.clear();
        running_ = false;
        break;
      }
      next = queue_.front();
      queue_.pop_front();
    }
    ScanFolder(next.first, next.second, stop_, onFile_, pause_);
  }
  // onDone runs outside the lock, after running_ is already false.
  if (onDone_) onDone_();
}

void FolderScanner::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  queue_.clear();
}

void FolderScanner::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

bool FolderScanner::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace window
