#include "archive/internal/item_element.h"

#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"

namespace tovrin {
namespace {

constexpr char kEventWriteSkip[] = "write_skip";

}  // namespace

bool ReportItemOutcome(ItemOutcome outcome, const WalkFolder& folder, int32_t index,
                       const std::vector<std::string>& leftOut, const ChunkPass& pass) {
  if (outcome == ItemOutcome::kWritten) {
    ReportLeftOut(folder.path, index, leftOut, pass.leftOut);
    return true;
  }
  // An item the walk listed that cannot be read now is left out whole: it
  // is named like a part of one.
  if (pass.leftOut != nullptr) pass.leftOut->push_back(LeftOutItem{folder.path, index, kLeftOutWholeItem});
  if (outcome == ItemOutcome::kFault) {
    // libpff cannot read this item: it cannot be written either.
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index)).c_str());
  } else if (outcome == ItemOutcome::kUnreadable) {
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index) + L" unreadable").c_str());
  } else {
    LogEventW(Utf8ToWide(kEventWriteSkip).c_str(),
              (L"folder=" + folder.path + L" index=" + std::to_wstring(index) + L" no item").c_str());
  }
  return false;
}

}  // namespace tovrin
