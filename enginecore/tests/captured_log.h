// Test support for everything that logs through the engine log: the lines
// kept while a test captures them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "enginecore/engine_log.h"
#include "platform/text.h"

namespace tovrin::testing {

// The engine log's lines, kept from Install() on. The engine has one sink for
// the whole process, so the last object installed gets every line, from any
// thread, until another is installed; lines are kept until Clear(). Each test
// file keeps its own object, so no file sees another file's lines.
class CapturedLog {
 public:
  CapturedLog() = default;
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Makes this object the engine log's sink; the lines kept so far stay.
  void Install() {
    Current().store(this);
    SetLogSink(&CapturedLog::Sink);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

  // The kept lines, oldest first.
  std::vector<std::wstring> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> out;
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }

  // The kept lines holding `text`.
  std::vector<std::wstring> LinesWith(const std::wstring& text) const {
    std::vector<std::wstring> out;
    for (const std::wstring& line : Lines()) {
      if (line.find(text) != std::wstring::npos) out.push_back(line);
    }
    return out;
  }

  // The kept lines holding `text`, as UTF-8.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::wstring& line : Lines()) {
      std::string narrow = platform::WideToUtf8(line);
      if (narrow.find(text) != std::string::npos) out.push_back(std::move(narrow));
    }
    return out;
  }

  // The kept (tag, line) pairs, oldest first; none are kept afterwards.
  std::vector<std::pair<std::wstring, std::wstring>> TakeTagged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  static std::atomic<CapturedLog*>& Current() {
    static std::atomic<CapturedLog*> current{nullptr};
    return current;
  }

  static void Sink(const std::wstring& tag, const std::wstring& line) {
    CapturedLog* log = Current().load();
    if (log == nullptr) return;
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->entries_.emplace_back(tag, line);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::wstring, std::wstring>> entries_;
};

}  // namespace tovrin::testing
