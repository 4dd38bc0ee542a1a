// The duplicate-removal run as the window drives it, without wx: the Start
// command's checks, the overwrite question, the run's state (running, stop
// request, the run id that makes older results stale) and the box that
// reports a finished run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "app/file_exist_prompt.h"
#include "window/archive_panel/dedup_run.h"
#include "window/common/message_box.h"
#include "window/common/text_lookup.h"
#include "window/common/window_message.h"

namespace window {

// The Start command's checks in order: the key of the error text to show
// (titled "WARING"), or null when a run may start. Only an empty
// destination is refused here: a folder typed that does not exist yet is
// made when the run starts (PrepareDestination), as the engine makes a
// missing output folder, since the user did choose one.
const wchar_t* CheckStartRequest(const std::wstring& destinationText, bool archiveOpen, int selectedMessages);

// The file-exists prompt: the dialog's choice for the existing file (0
// overwrite, 1 overwrite all, 2 rename, 3 rename all, 4 skip, 5 skip all).
using OverwriteQuestion = std::function<int(const std::wstring& path)>;

// The protocol's prompt asking through `ask`.
app::FileExistProtocol::Prompt FileExistPrompt(const OverwriteQuestion& ask);

// Whether `path` may be written, asking the protocol when it exists: an
// overwrite deletes the existing file first, a rename changes `path`, a skip
// gives false. The protocol keeps an "all" choice for its later calls.
bool ConfirmOverwrite(std::wstring& path, app::FileExistProtocol& protocol);

class DedupRunState {
 public:
  bool Running() const { return running_; }
  int32_t RunId() const { return runId_; }
  const std::atomic<bool>& CancelFlag() const { return cancel_; }

  // A new run: its id.
  int32_t Begin();
  // Start pressed while busy: only the stop request.
  void RequestStop() { cancel_.exchange(true); }
  // A result arrived: true when it is this run's (the run is then over),
  // false for a stale one, which has no effect.
  bool Finish(int32_t runId);
  // The run was stopped and its worker joined: whatever it posted is stale.
  void Stopped();

 private:
  std::atomic<bool> cancel_{false};
  bool running_ = false;
  int32_t runId_ = 0;
};

struct DedupResultBox {
  std::wstring text;
  std::wstring title;
  MessageIcon icon = MessageIcon::kInformation;
};

// The box that reports a finished run.
DedupResultBox DescribeDedupResult(const DedupJobResult& result, const TextLookup& texts);

}  // namespace window

namespace window {

// How far a write has come, as kMsgDedupCount carries it in lParam.
int64_t PackDedupCount(int done, int total);
void UnpackDedupCount(int64_t packed, int& done, int& total);
// The progress bar's position, per mille of the whole run, for `done` of
// `total` messages of `stage` (the stage's start when there is no count).
int DedupProgressPosition(int stage, int done, int total);
// The progress bar's range.
inline constexpr int kDedupProgressRange = 1000;

// The result as it crosses to the user-interface thread (kMsgDedupDone).
struct DedupResultRecord : MessageRecord {
  DedupJobResult result;
};

// The run's worker thread: runs the job, posting kMsgDedupProgress with the
// stage in wParam as each stage begins, kMsgDedupCount as the write goes on
// and kMsgDedupDone with the result.
// The cancel flag it reads belongs to the run state, which must outlive it
// (Join before the state goes).
class DedupWorkerThread {
 public:
  ~DedupWorkerThread() { Join(); }
  // False when the thread cannot be started.
  bool Start(DedupJob job, const std::atomic<bool>& cancel, MessageChannel& channel);
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace window
