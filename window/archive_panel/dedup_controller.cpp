#include "window/archive_panel/dedup_controller.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/format.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/archive_panel/run_texts.h"
#include "window/common/ids.h"

namespace window {

const wchar_t* CheckStartRequest(const std::wstring& destinationText, bool archiveOpen, int selectedMessages) {
  if (destinationText.empty()) return L"ERR_NODEST";
  if (!archiveOpen || selectedMessages < 1) return L"ERR_NOFILES";
  return nullptr;
}

app::FileExistProtocol::Prompt FileExistPrompt(const OverwriteQuestion& ask) {
  return [ask](const std::filesystem::path& existing) {
    // No one to ask: the answer that loses nothing.
    if (!ask) return app::FileExistAnswer::Skip;
    return app::FileExistAnswerFromChoice(ask(platform::FromFsPath(existing)));
  };
}

bool ConfirmOverwrite(std::wstring& path, app::FileExistProtocol& protocol) {
  const app::FileExistDecision decision = protocol.Decide(platform::ToFsPath(path));
  switch (decision.action) {
    case app::FileExistAction::kWrite:
      return true;
    case app::FileExistAction::kOverwrite: {
      // The writer creates its output afresh; whether the old file could be
      // deleted shows when the write fails.
      std::error_code ec;
      std::filesystem::remove(decision.path, ec);
      return true;
    }
    case app::FileExistAction::kRename:
      path = platform::FromFsPath(decision.path);
      return true;
    case app::FileExistAction::kSkip:
      break;
  }
  return false;
}

int32_t DedupRunState::Begin() {
  ++runId_;
  cancel_.exchange(false);
  running_ = true;
  return runId_;
}

bool DedupRunState::Finish(int32_t runId) {
  if (runId != runId_) return false;
  running_ = false;
  return true;
}

void DedupRunState::Stopped() {
  ++runId_;
  running_ = false;
}

DedupResultBox DescribeDedupResult(const DedupJobResult& result, const TextLookup& texts) {
  DedupResultBox box;
  box.title = texts.Get(L"APP_NAME");
  if (!result.ok) {
    box.text = result.error.empty() ? texts.Get(L"ERR_NOFILES") : result.error;
    box.title = texts.Get(L"WARING");
    box.icon = MessageIcon::kExclamation;
    return box;
  }
  if (result.cancelled) {
    // Every output of a stopped run is named in the box, under the partial
    // name it was given.
    box.text = result.outputPath.empty() ? texts.Get(kRunStoppedNothingWritten)
                                         : texts.FormatText(L"JQD_EXPORT_CANCELLED", result.outputPath);
    if (!result.backupPath.empty()) {
      box.text += L"\r\n\r\n" + FillIn(texts.Get(kRunPartialDuplicatesFormat).c_str(), {result.backupPath});
    } else if (result.duplicatesNotWritten && !result.outputPath.empty()) {
      // (With no archive at all, the first line says so for both.)
      box.text += L"\r\n\r\n" + texts.Get(kRunStoppedNoDuplicates);
    }
    if (!result.reportPath.empty()) {
      box.text += L"\r\n\r\n" + FillIn(texts.Get(kRunPartialReportFormat).c_str(), {result.reportPath});
    }
  } else {
    if (result.groups > 0) {
      const std::string format = platform::WideToUtf8(texts.GetFormat(L"JQD_EXPORT_DONE"));
      const std::string output = platform::WideToUtf8(result.outputPath);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      box.text =
          platform::Utf8ToWide(platform::FormatText(format.c_str(), result.written, output.c_str(), result.removed));
#pragma GCC diagnostic pop
    } else {
      box.text = texts.Get(L"JQD_NO_DUPLICATES");
    }
    // The other outputs are where the user would not look for them unless
    // told.
    if (!result.backupPath.empty()) {
      box.text += L"\r\n\r\n" + FillIn(texts.Get(kRunDuplicatesWrittenFormat).c_str(), {result.backupPath});
    }
    if (!result.reportPath.empty()) {
      box.text += L"\r\n\r\n" + FillIn(texts.Get(kRunReportWrittenFormat).c_str(), {result.reportPath});
    }
  }
  // Outputs the user asked for and did not get must not pass unnoticed.
  if (!result.warnings.empty()) {
    box.text += L"\r\n\r\n" + result.warnings;
    while (!box.text.empty() && box.text.back() == L'\n') box.text.pop_back();
    box.icon = MessageIcon::kExclamation;
  }
  return box;
}

int64_t PackDedupCount(int done, int total) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(total)) << 32) |
                              static_cast<uint32_t>(done));
}

void UnpackDedupCount(int64_t packed, int& done, int& total) {
  const auto bits = static_cast<uint64_t>(packed);
  done = static_cast<int>(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  total = static_cast<int>(static_cast<uint32_t>(bits >> 32));
}

int DedupProgressPosition(int stage, int done, int total) {
  // Per mille of the whole run: collecting has no count of its own, the
  // write of the cleaned archive is nearly all of the rest.
  struct Span {
    int from, to;
  };
  static constexpr Span kSpans[] = {{0, 100}, {100, 850}, {850, 950}, {950, 1000}};
  if (stage < kStageCollect || stage > kStageReport) stage = kStageCollect;
  const Span span = kSpans[stage];
  if (total <= 0) return span.from;
  done = std::clamp(done, 0, total);
  return span.from + static_cast<int>(static_cast<int64_t>(span.to - span.from) * done / total);
}

bool DedupWorkerThread::Start(DedupJob job, const std::atomic<bool>& cancel, MessageChannel& channel) {
  Join();
  try {
    thread_ = std::thread([job = std::move(job), &cancel, &channel] {
      auto record = std::make_unique<DedupResultRecord>();
      record->result = RunDedupJob(
          job, cancel, [&channel](int stage) { channel.Post(kMsgDedupProgress, static_cast<uint64_t>(stage), 0); },
          [&channel](int stage, int done, int total) {
            channel.Post(kMsgDedupCount, static_cast<uint64_t>(stage), PackDedupCount(done, total));
          });
      channel.Post(kMsgDedupDone, 0, 0, std::move(record));
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DedupWorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace window
