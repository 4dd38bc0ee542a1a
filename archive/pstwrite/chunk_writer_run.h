// One chunk's writer run and, for a later chunk, the move of its output over
// the output, on a thread of its own, so that the conversion thread can make
// the next chunk's files meanwhile and a run costs about the longer of the
// two rather than their sum. That thread never touches libpff or the filter,
// and its failure comes back as a text: the engine's last error belongs to
// the conversion thread. The run is waited for on every way out (at the
// latest by the destructor).
//
// A run may be started ahead, gated, while the run before it still goes on:
// its writer starts and loads its manifest, then waits for Go() before it
// touches the seed or the output; GiveUp() ends it instead, having touched
// nothing. A gate left open is given up before the run is waited for, so no
// writer is ever left waiting.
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
  // no run is pending. Ungated, without a thread to be had, the run is done
  // here before this returns. Gated, the run waits for Go() or GiveUp();
  // without a thread or a gate to be had, it is deferred, and Go() does it
  // there.
  void Start(const PstWriterRequest& request, const std::wstring& moveTo, int32_t written,
             ChunkPlacement placed = {}, bool gated = false);

  // The go for a gated run; nothing for an ungated one or a second time.
  void Go();
  // Gives a gated run up: its writer ends touching nothing, and Finish
  // reports it as failed (with kPstWriterGivenUp). Nothing for an ungated
  // run or one that had its go.
  void GiveUp();

  // Waits for the pending run, if any (giving it up first when its gate is
  // still closed). Returns false with its error text in `error` when it
  // failed (the launcher's text, else kConvertWriterFailed, or
  // kConvertCannotFinalize when the move failed); otherwise true, with its
  // messages added to `total` and, by identity, to `messages` (nothing when
  // none was pending), and what the writer left out added to `leftOut` and
  // logged (each when not null).
  bool Finish(std::string& error, int32_t& total, std::vector<LeftOutItem>* leftOut = nullptr,
              WrittenMessages* messages = nullptr);

 private:
  void Run();
  void CloseGate();

  std::thread thread_;
  bool pending_ = false;
  bool deferred_ = false;  // gated, but neither started nor given up yet
  int gateWrite_ = -1;     // ours; the go is written here, or it is closed without one
  int gateRead_ = -1;      // the writer's standard input
  PstWriterRequest request_;
  std::wstring moveTo_;
  int32_t written_ = 0;
  ChunkPlacement placed_;
  std::string error_;
  std::vector<std::string> leftOut_;  // the writer's words for each message it left out
};

}  // namespace tovrin
