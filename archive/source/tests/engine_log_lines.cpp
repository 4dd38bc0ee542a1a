/*
 * Collects engine log lines for tests. ListenToLog converts each line to UTF-8 and appends it
 * under one mutex, ignoring its tag, and both readers take that same lock, so lines may arrive
 * from any thread while a test reads them.
 */
#include "archive/source/tests/engine_log_lines.h"

#include <mutex>

#include "platform/text.h"

namespace sourcetest {
namespace {

std::mutex gLock;
std::vector<std::string> gLines;

}  // namespace

void ListenToLog(const std::wstring&, const std::wstring& line) {
  std::string text = platform::WideToUtf8(line);
  const std::lock_guard<std::mutex> hold(gLock);
  gLines.push_back(std::move(text));
}

std::vector<std::string> LoggedLines() {
  const std::lock_guard<std::mutex> hold(gLock);
  // Returns a copy taken under the lock, so the caller can walk it while listening goes on.
  return gLines;
}

size_t LoggedLinesWith(const std::string& part) {
  const std::lock_guard<std::mutex> hold(gLock);
  size_t n = 0;
  for (const std::string& line : gLines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace sourcetest
