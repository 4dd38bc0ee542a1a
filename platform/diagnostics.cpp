#include "platform/diagnostics.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Lines reported before the sink exists (static objects read the settings
// store before main()) wait here, a few at most, and reach the sink when it is
// installed.
constexpr size_t kMaxPending = 32;

struct State {
  std::mutex mutex;
  DiagnosticSink sink = nullptr;
  std::vector<std::pair<std::string, std::string>> pending;
};

State& GetState() {
  static State* state = new State();  // never destroyed: usable during exit
  return *state;
}

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
  State& s = GetState();
  std::vector<std::pair<std::string, std::string>> pending;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    if (sink != nullptr) pending.swap(s.pending);
  }
  for (const auto& [key, message] : pending) sink(key, message);
}

void ReportDiagnostic(const std::string& key, const std::string& message) {
  State& s = GetState();
  DiagnosticSink sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
    if (sink == nullptr && s.pending.size() < kMaxPending) s.pending.emplace_back(key, message);
  }
  if (sink != nullptr) sink(key, message);
}

}  // namespace platform
