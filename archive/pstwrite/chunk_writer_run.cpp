#include "archive/pstwrite/chunk_writer_run.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/pstwrite/left_out.h"
#include "archive/pstwrite/conversion.h"
#include "pstformat/manifest_names.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

// What follows kWriterLeftOutPrefix on each line of the writer's output.
std::vector<std::string> WriterLeftOutLines(const std::string& output) {
  std::vector<std::string> lines;
  const std::string prefix = manifest::kWriterLeftOutPrefix;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    at = end + 1;
  }
  return lines;
}

}  // namespace

ChunkWriterRun::~ChunkWriterRun() {
  if (thread_.joinable()) thread_.join();
}

void ChunkWriterRun::Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
                           ChunkPlacement placed) {
  request_ = request;
  moveTo_ = moveTo;
  written_ = written;
  placed_ = std::move(placed);
  pending_ = true;
  error_.clear();
  try {
    thread_ = std::thread([this] {
      platform::OnThreadStart();
      Run();
    });
  } catch (const std::system_error&) {
    Run();  // no thread to be had: the run goes before the next chunk
  }
}

bool ChunkWriterRun::Finish(std::string& error, int32_t& total, std::vector<LeftOutItem>* leftOut,
                            WrittenMessages* messages) {
  if (thread_.joinable()) thread_.join();
  if (!pending_) return true;
  pending_ = false;
  const ChunkPlacement placed = std::move(placed_);
  placed_.Clear();
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  // Only now, with the chunk in the output, do its messages count as written.
  if (messages != nullptr) placed.CommitTo(*messages, leftOut_);
  std::vector<std::string> notes;
  for (const std::string& line : leftOut_) notes.push_back(kLeftOutByWriterStart + line);
  ReportLeftOut(std::wstring(), -1, notes, leftOut);
  total += written_ - static_cast<int32_t>(leftOut_.size());
  return true;
}

void ChunkWriterRun::Run() {
  std::string runOutput, runError;
  leftOut_.clear();
  if (!RunPstWriter(request_, runOutput, runError)) {
    error_ = runError.empty() ? std::string(kConvertWriterFailed) : runError;
  } else if (!moveTo_.empty() && !MoveFileReplacing(request_.output, moveTo_)) {
    error_ = kConvertCannotFinalize;
  }
  if (error_.empty()) leftOut_ = WriterLeftOutLines(runOutput);
}

}  // namespace tovrin
