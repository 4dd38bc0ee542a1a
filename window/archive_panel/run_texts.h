// Texts of the duplicate run and of a hand-over while it works: their keys,
// which language files may translate, and their English texts.
#pragma once

#include <initializer_list>
#include <string>

#include "window/common/text_lookup.h"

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
inline constexpr KeyedText kHandOverQuestionFormat{
    L"JQD_HANDOVER_QUESTION",
    L"A duplicate removal is running.\r\n\r\n"
    L"Stop it and open %s instead? What the run has written so far is kept under names ending in "
    L"\"-partial\".\r\n\r\n"
    L"Or keep it working and ignore the new archive."};
inline constexpr KeyedText kHandOverStop{L"JQD_HANDOVER_STOP", L"&Stop the run and open"};
inline constexpr KeyedText kHandOverKeep{L"JQD_HANDOVER_KEEP", L"&Keep working"};
// While a run ends at the user's request.
inline constexpr KeyedText kRunStopping{L"JQD_RUN_STOPPING", L"Stopping the run..."};

// How far a stage has come, after the stage's own text: "%s" that text,
// then the messages done and the stage's total.
inline constexpr KeyedText kStageCountFormat{L"JQD_STAGE_COUNT", L"%s %d of %d messages"};

// Over the message list of a folder that holds items but no e-mail
// (contacts, appointments): "%d" the folder's items.
inline constexpr KeyedText kOnlyEmailsListedFormat{
    L"PST_ONLY_EMAILS_LISTED",
    L"Only e-mails are listed here. This folder holds %d item(s) of other kinds, such as contacts or "
    L"appointments."};

// The box after a run that ended early.
inline constexpr KeyedText kRunStoppedNothingWritten{L"JQD_STOPPED_NOTHING_WRITTEN",
                                                     L"Stopped. No archive was written."};
inline constexpr KeyedText kRunPartialDuplicatesFormat{
    L"JQD_PARTIAL_DUPLICATES", L"A partial PST of removed duplicates was written to:\r\n%s"};
// A stopped run that was to save the removed duplicates too and wrote none
// of them.
inline constexpr KeyedText kRunStoppedNoDuplicates{
    L"JQD_STOPPED_NO_DUPLICATES",
    L"No PST of removed duplicates was written: the run was stopped first. The removed duplicates are all still "
    L"in the source archive, which the run never changes."};
inline constexpr KeyedText kRunPartialReportFormat{
    L"JQD_PARTIAL_REPORT",
    L"The report, whose \"written\" column tells which messages the partial PST holds, was written to:\r\n%s"};

// Outputs the user asked for that a finished run could not write; "%s" the
// path (and for the archive, after it, why).
inline constexpr KeyedText kBackupNotWrittenFormat{L"JQD_BACKUP_NOT_WRITTEN",
                                                   L"The duplicates archive was not written:\r\n%s\r\n%s"};
inline constexpr KeyedText kReportNotWrittenFormat{L"JQD_REPORT_NOT_WRITTEN", L"The report was not written: %s"};

// The outputs of a finished run besides the cleaned archive, named in its
// box; "%s" the path.
inline constexpr KeyedText kRunDuplicatesWrittenFormat{L"JQD_DUPLICATES_WRITTEN",
                                                       L"The removed duplicates were written to:\r\n%s"};
inline constexpr KeyedText kRunReportWrittenFormat{L"JQD_REPORT_WRITTEN", L"The report was written to:\r\n%s"};

// A destination the run cannot write to, found before the archive is
// scanned: "%s" the folder, then why.
inline constexpr KeyedText kDestinationUnusableFormat{
    L"JQD_DEST_UNUSABLE",
    L"The results cannot be written to the destination folder:\r\n%s\r\n\r\n%s\r\n\r\n"
    L"Please choose another destination folder."};
// The cleaned archive could not be written during the run: "%s" its path,
// then why.
inline constexpr KeyedText kCleanedNotWrittenFormat{L"JQD_CLEANED_NOT_WRITTEN",
                                                    L"The cleaned archive could not be written:\r\n%s\r\n\r\n%s"};
// Why a destination cannot take the run's files.
inline constexpr KeyedText kDestinationNotCreated{L"JQD_DEST_NOT_CREATED",
                                                  L"The folder does not exist and cannot be created."};
inline constexpr KeyedText kDestinationNotAFolder{L"JQD_DEST_NOT_FOLDER",
                                                  L"A file of that name is there, not a folder."};
inline constexpr KeyedText kDestinationReadOnly{L"JQD_DEST_READ_ONLY", L"The folder lies on a read-only drive."};
inline constexpr KeyedText kDestinationNoPermission{L"JQD_DEST_NO_PERMISSION",
                                                    L"You have no permission to write to the folder."};
inline constexpr KeyedText kDestinationFull{L"JQD_DEST_FULL", L"The folder's drive is full."};
inline constexpr KeyedText kDestinationSeeLog{
    L"JQD_DEST_SEE_LOG", L"The reason is recorded in the program's log (Help > Send log to support)."};

}  // namespace window
