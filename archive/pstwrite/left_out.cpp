/*
 * Routes left-out notes to a per-thread sink that LeftOutScope installs and restores on
 * destruction, so scopes must end innermost first; with none installed, notes are dropped and
 * counts read 0.
 */
#include "archive/pstwrite/left_out.h"

#include <utility>

#include "enginecore/engine_log.h"
#include "platform/text.h"

namespace tovrin {
namespace {

constexpr wchar_t kEventLeftOut[] = L"write_left_out";

thread_local std::vector<std::string>* tSink = nullptr;

}  // namespace

LeftOutScope::LeftOutScope(std::vector<std::string>* sink) : previous_(tSink) { tSink = sink; }

LeftOutScope::~LeftOutScope() { tSink = previous_; }

void NoteLeftOut(std::string what) {
  if (tSink != nullptr) tSink->push_back(std::move(what));
}

size_t LeftOutNoted() { return tSink != nullptr ? tSink->size() : 0; }

void PrefixLeftOutSince(size_t from, const std::string& prefix) {
  if (tSink == nullptr) return;
  // E.g. from 2 with four notes prefixes only the third and fourth.
  for (size_t i = from; i < tSink->size(); ++i) (*tSink)[i].insert(0, prefix);
}

void ReportLeftOut(const std::wstring& folderPath, int32_t index, const std::vector<std::string>& notes,
                   std::vector<LeftOutItem>* list) {
  for (const std::string& what : notes) {
    std::wstring detail = L"folder=" + folderPath;
    // Index -1 marks folder, store or writer notes: no index is logged.
    if (index >= 0) detail += L" index=" + std::to_wstring(index);
    LogEventW(kEventLeftOut, (detail + L" " + platform::Utf8ToWide(what)).c_str());
    if (list != nullptr) list->push_back(LeftOutItem{folderPath, index, what});
  }
}

}  // namespace tovrin
