#include "archive/internal/chunk_writer_run.h"

#include <system_error>
#include <vector>

#include "archive/pst_export.h"
#include "enginecore/engine_utils.h"
#include "platform/thread_start.h"

namespace tovrin {

ChunkWriterRun::~ChunkWriterRun() {
  if (thread_.joinable()) thread_.join();
}

void ChunkWriterRun::Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
                           const std::wstring& spent) {
  request_ = request;
  moveTo_ = moveTo;
  spent_ = spent;
  written_ = written;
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

bool ChunkWriterRun::Finish(std::string& error, int32_t& total) {
  if (thread_.joinable()) thread_.join();
  if (!pending_) return true;
  pending_ = false;
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  total += written_;
  return true;
}

void ChunkWriterRun::Run() {
  // The chunk before's attachment files are deleted while the writer runs:
  // deleting them afterwards would hold up the next chunk's run.
  std::vector<std::thread> deleter;
  if (!spent_.empty()) {
    deleter = platform::StartThreads(1, [this] { DeleteFolderTree(spent_); });
    if (deleter.empty()) DeleteFolderTree(spent_);  // no thread to be had
  }
  std::string runOutput, runError;
  if (!RunPstWriter(request_, runOutput, runError)) {
    error_ = runError.empty() ? std::string(kConvertWriterFailed) : runError;
  } else if (!moveTo_.empty() && !MoveFileReplacing(request_.output, moveTo_)) {
    error_ = kConvertCannotFinalize;
  }
  for (std::thread& t : deleter) t.join();
}

}  // namespace tovrin
