// The folder scan behind a folder given on the command line or handed over
// by a second start: one thread walks the folders it is given, in order, and
// hands every file it finds to the window, which keeps the archives.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace window {

// Called on the scan thread with each file found; returns when the window
// has handled it.
using ScanFileHandler = std::function<void(const std::wstring& path)>;

// Walks `folder` (into sub-folders when `descend`), in name order, handing
// every entry that is not a folder to `onFile` and pausing `pause` after
// each. Links to folders are never followed, so a link loop ends; a folder
// that cannot be listed ends its own walk only. Stops at the next entry once
// `stop` is set.
void ScanFolder(const std::wstring& folder, bool descend, const std::atomic<bool>& stop, const ScanFileHandler& onFile,
                std::chrono::milliseconds pause);

// "folder/name", or "foldername" when the folder already ends with a
// separator.
std::wstring JoinScanPath(const std::wstring& folder, const std::wstring& name);

class FolderScanner {
 public:
  // `onDone` runs on the scan thread after the last queued folder; it must
  // not wait for the user-interface thread (that thread may be joining).
  FolderScanner(ScanFileHandler onFile, std::function<void()> onDone,
                std::chrono::milliseconds pause = std::chrono::milliseconds(5));
  ~FolderScanner();  // stops and joins
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  // Queues a folder for the scan thread, starting it when none runs.
  // False when no thread could be started.
  bool Add(const std::wstring& folder, bool descend);
  // Cancels: the walk ends at its next entry and queued folders are dropped.
  // Does not wait (the thread may be waiting for the caller's thread).
  void RequestStop();
  // Cancels and waits for the thread; the window's channel must no longer
  // hold the thread in a hand-over.
  void Stop();
  // A folder is being walked or waits.
  bool Busy() const;

 private:
  void Run();

  ScanFileHandler onFile_;
  std::function<void()> onDone_;
  std::chrono::milliseconds pause_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::wstring, bool>> queue_;
  bool running_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace window
