// The messages that Python's email package writes for the tests, with what
// Python reads back from each (make_messages.py beside this file).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "emlconv/tests/run_output.h"

namespace emlconv::testing {

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Writes the messages into `folder` once per call.
inline void MakePythonMessages(const std::string& folder) {
  const std::string script = std::filesystem::path(__FILE__).parent_path() / "make_messages.py";
  RunOutput(TAMBERLYN_PYTHON3 " " + script + " " + folder);
}

inline std::map<std::string, std::string> ReadExpectations(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) fields[line.substr(0, tab)] = FromHex(line.substr(tab + 1));
  }
  return fields;
}

}  // namespace emlconv::testing
