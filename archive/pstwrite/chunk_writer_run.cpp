#include "archive/pstwrite/chunk_writer_run.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Closes a descriptor, once.
void CloseOnce(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChunkWriterRun::~ChunkWriterRun() {
  GiveUp();
  if (thread_.joinable()) thread_.join();
  CloseOnce(gateRead_);
}

void ChunkWriterRun::Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
                           ChunkPlacement placed, bool gated) {
  request_ = request;
  request_.goFd = -1;
  moveTo_ = moveTo;
  written_ = written;
  placed_ = std::move(placed);
  pending_ = true;
  deferred_ = false;
  error_.clear();
  if (gated) {
    // A socket rather than a pipe: a go sent to a writer that has already
    // ended can fail, but never raise SIGPIPE. Both ends are close-on-exec,
    // so that no writer started meanwhile holds ours.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      deferred_ = true;
      return;
    }
    gateRead_ = ends[0];
    gateWrite_ = ends[1];
    request_.goFd = gateRead_;
  }
  try {
    thread_ = std::thread([this] {
      platform::OnThreadStart();
      Run();
    });
  } catch (const std::system_error&) {
    if (gated) {
      // Run here now, it would wait for a go that only this thread can give:
      // Go() runs it here instead.
      CloseGate();
      request_.goFd = -1;
      deferred_ = true;
      return;
    }
    Run();  // no thread to be had: the run goes before the next chunk
  }
}

void ChunkWriterRun::CloseGate() {
  CloseOnce(gateWrite_);
  CloseOnce(gateRead_);
}

void ChunkWriterRun::Go() {
  if (deferred_) {
    deferred_ = false;
    Run();
    return;
  }
  if (gateWrite_ < 0) return;
  const char go = manifest::kWaitGoByte;
  // A writer that has ended already cannot take it; its run says why.
  while (::send(gateWrite_, &go, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  CloseOnce(gateWrite_);
}

void ChunkWriterRun::GiveUp() {
  if (deferred_) {
    deferred_ = false;
    error_ = kPstWriterGivenUp;
    return;
  }
  CloseOnce(gateWrite_);
}

bool ChunkWriterRun::Finish(std::string& error, int32_t& total, std::vector<LeftOutItem>* leftOut,
                            WrittenMessages* messages) {
  GiveUp();
  if (thread_.joinable()) thread_.join();
  CloseOnce(gateRead_);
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
