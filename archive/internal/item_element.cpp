#include "archive/internal/item_element.h"

#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"

namespace tovrin {
namespace {

constexpr char kEventWriteSkip[] = "write_skip";

}  // namespace

bool ReportItemOutcome(ItemOutcome outcome, const WalkFolder& folder, int32_t index) {
  if (outcome == ItemOutcome::kFault) {
    // libpff cannot read this item: it cannot be written either.
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index)).c_str());
  } else if (outcome == ItemOutcome::kUnreadable) {
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index) + L" unreadable").c_str());
  }
  return outcome == ItemOutcome::kWritten;
}

}  // namespace tovrin
