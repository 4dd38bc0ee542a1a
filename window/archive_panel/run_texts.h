// Texts of the duplicate run and of a hand-over while it works, in English:
// the language files carry no keys for them.
#pragma once

#include <initializer_list>
#include <string>

namespace window {

// `format` with each "%s" or "%d" replaced by the next of `values`.
inline std::wstring FillIn(const wchar_t* format, std::initializer_list<std::wstring> values) {
  std::wstring out(format);
  size_t at = 0;
  for (const std::wstring& value : values) {
    const size_t s = out.find(L"%s", at);
    const size_t d = out.find(L"%d", at);
    const size_t p = s < d ? s : d;
    if (p == std::wstring::npos) break;
    out.replace(p, 2, value);
    at = p + value.size();
  }
  return out;
}

// A hand-over or a drop while a run works: the question and its two answers.
inline constexpr wchar_t kHandOverQuestionFormat[] =
    L"A duplicate removal is running.\r\n\r\n"
    L"Stop it and open %s instead? What the run has written so far is kept under names ending in "
    L"\"-partial\".\r\n\r\n"
    L"Or keep it working and ignore the new archive.";
inline constexpr wchar_t kHandOverStop[] = L"&Stop the run and open";
inline constexpr wchar_t kHandOverKeep[] = L"&Keep working";
// While a run ends at the user's request.
inline constexpr wchar_t kRunStopping[] = L"Stopping the run...";

// How far a stage has come, after the stage's own text: "%s" that text, then the messages done and the stage's total.
inline constexpr wchar_t kStageCountFormat[] = L"%s %d of %d messages";

// The box after a run that ended early.
inline constexpr wchar_t kRunStoppedNothingWritten[] = L"Stopped. No archive was written.";
inline constexpr wchar_t kRunPartialDuplicatesFormat[] =
    L"A partial PST of removed duplicates was written to:\r\n%s";
inline constexpr wchar_t kRunPartialReportFormat[] =
    L"The report, whose \"written\" column tells which messages the partial PST holds, was written to:\r\n%s";

}  // namespace window
