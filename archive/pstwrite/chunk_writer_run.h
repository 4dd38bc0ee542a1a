// One chunk's writer run and, for a later chunk, the move of its output over
// the output, on a thread of its own, so that the conversion thread can make
// the next chunk's files meanwhile and a run costs about the longer of the
// two rather than their sum. That thread never touches libpff or the filter,
// and its failure comes back as a text: the engine's last error belongs to
// the conversion thread. The run is waited for on every way out (at the
// latest by the destructor).
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive/pstwrite/chunk_placement.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

class ChunkWriterRun {
 public:
  ChunkWriterRun() = default;
  ~ChunkWriterRun();
  ChunkWriterRun(const ChunkWriterRun&) = delete;
  ChunkWriterRun& operator=(const ChunkWriterRun&) = delete;

  // Starts the run of `written` messages, which `placed` names; `moveTo`
  // not empty: the request's output is moved over it afterwards. Only when
  // no run is pending. Without a thread to be had, the run is done here
  // before this returns.
  void Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
             ChunkPlacement placed = {});

  // Waits for the pending run, if any. Returns false with its error text in
  // `error` when it failed (the launcher's text, else kConvertWriterFailed,
  // or kConvertCannotFinalize when the move failed); otherwise true, with
  // its messages added to `total` and, by identity, to `messages` (nothing
  // when none was pending), and what the writer left out added to
  // `leftOut` and logged (each when not null).
  bool Finish(std::string& error, int32_t& total, std::vector<LeftOutItem>* leftOut = nullptr,
              WrittenMessages* messages = nullptr);

 private:
  void Run();

  std::thread thread_;
  bool pending_ = false;
  PstWriterRequest request_;
  std::wstring moveTo_;
  int32_t written_ = 0;
  ChunkPlacement placed_;
  std::string error_;
  std::vector<std::string> leftOut_;  // the writer's words for each message it left out
};

}  // namespace tovrin
