// The engine log's lines while a test listens: hand ListenToLog to
// SetLogSink, and the lines it is told are kept, as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sourcetest {

void ListenToLog(const std::wstring& tag, const std::wstring& line);

// Every line kept so far, and how many of them hold `part`.
std::vector<std::string> LoggedLines();
size_t LoggedLinesWith(const std::string& part);

}  // namespace sourcetest
