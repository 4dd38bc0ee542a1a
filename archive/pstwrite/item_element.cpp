#include "archive/pstwrite/item_element.h"

#include "enginecore/engine_log.h"
#include "platform/text.h"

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
  // A fault: libpff cannot read this item, so it cannot be written either.
  std::wstring detail = L"folder=" + folder.path + L" index=" + std::to_wstring(index);
  if (outcome == ItemOutcome::kUnreadable) detail += L" unreadable";
  if (outcome == ItemOutcome::kNoItem) detail += L" no item";
  LogEventW(platform::Utf8ToWide(kEventWriteSkip).c_str(), detail.c_str());
  return false;
}

}  // namespace tovrin
