// Test support shared by the archive engine's tests: the engine log's lines
// kept while a test captures them, and FILETIME values from Unix seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/engine_log.h"
#include "platform/text.h"

namespace tovrin::testing {

// The fixtures libpff can read (PST and OST, Unicode and ANSI); the others
// are damaged on purpose.
inline const std::vector<std::string> kReadableFixtures = {
    "libyal-testdata__outlook.pst",       "ruby-msg__200_recipients.pst",     "ruby-msg__attachAndInline.pst",
    "ruby-msg__msgInMsg.pst",             "pstsdk__sample1.pst",              "pstsdk__sample2.pst",
    "pstsdk__submessage.pst",             "pstsdk__test_ansi.pst",            "pstsdk__test_unicode.pst",
    "java-libpst__dist-list.pst",         "java-libpst__passworded.pst",      "go-pst__32-bit.pst",
    "tika__testPST_variousBodyTypes.pst", "tika__testPST_2014.pst",           "aspose__SampleOstFile.ost",
    "aspose__Chunks_Test_part1.pst",      "aspose__PersonalStorageFile1.pst", "outlook-pst-rs__Empty.pst",
};

// FILETIME (100 ns ticks since 1601-01-01 UTC) of a UTC second plus `ticks`.
constexpr uint64_t FileTimeOf(uint64_t unixSeconds, uint64_t ticks = 0) {
  return (unixSeconds + 11644473600ULL) * 10000000ULL + ticks;
}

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
