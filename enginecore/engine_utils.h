// Free functions the whole engine shares: the program's folder, the engine's
// temporary folder, folder creation and deletion, whole-file reading and
// writing, text conversion, command-argument quoting for log texts, a crude
// HTML-to-text step, the preview header's date and the PDF renderer search.
// They keep no state, may run on any thread and never log.
//
// Paths are wide strings with '/' separators; file contents and message texts
// are narrow strings holding UTF-8 (or raw bytes).
#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// The environment variable that names the PDF renderer.
inline constexpr char kWkhtmltopdfEnv[] = "VARNEL_WKHTMLTOPDF";

// The folder of the running executable without a trailing '/'; empty when
// the system cannot name it.
std::wstring GetExeFolder();

// "<private temp>/Brindlewax/Varnel/<pid>/" with its trailing '/', created
// (0700) when missing; a failed creation is not reported. Empty when there is
// no private temporary folder. Its users keep apart by subfolders of their
// own. The first call in a process also removes the folders of processes
// that no longer run (RemoveStaleEngineTempFolders) and has the process
// remove its own folder when it exits normally.
std::wstring GetEngineTempBase();

// Removes the folders below "<private temp>/Brindlewax/Varnel/" that are
// named by the number of a process that no longer runs: only real folders
// (no links) owned by this user, whose name is all digits. Returns how many
// were removed.
int RemoveStaleEngineTempFolders();

// False for an empty path. True when the path exists (a file counts too) or
// could be created with all missing parents; false on any other failure.
bool EnsureDirectory(const std::wstring& path);

// Copies one file, replacing an existing destination. True on success.
bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination);

// True when the file opens for reading and a one-byte read does not fail
// (an empty file is readable, a folder is not).
bool IsFileReadable(const std::wstring& path);

// Reads the whole file into `out`, replacing its content. False, with `out`
// untouched, when the file does not open or cannot be read.
bool ReadFileToString(const std::wstring& path, std::string& out);

// Creates or truncates the file and writes `data` as it is. True only when
// the open and the whole write succeed.
bool WriteStringToFile(const std::wstring& path, const std::string& data);

// Deletes a folder and everything below it. Symbolic links are removed as
// links and never followed, so nothing outside the tree is touched; a path
// that is itself a link is left alone. Single failures are ignored: what
// cannot be deleted stays, and its folders with it.
void DeleteFolderTree(const std::wstring& path);

// DeleteFolderTree for a C string; null or empty does nothing.
void DeleteFolderTreeW(const wchar_t* path);

// The text without every trailing '/' and '\'.
std::wstring StripTrailingSeparators(std::wstring path);

// A copy; null gives an empty string.
std::wstring ToWString(const wchar_t* text);

// UTF-8 to wide text; an invalid sequence becomes U+FFFD, never a failure.
std::wstring Utf8ToWide(const std::string& utf8);

// Wide text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::wstring& wide);

// True when a character above 127 occurs before the terminator; null gives false.
bool HasNonAscii(const wchar_t* text);

// Quotes one argument for the command text that logs show: unchanged when
// empty or free of blank, tab and double quote; otherwise in double quotes,
// inner quotes as \" and backslashes copied as they are.
std::wstring QuoteCommandArg(const std::wstring& argument);

// Removes tags byte by byte; "<br>", "<BR>", "<p>" and "<P>" give a newline.
// Nothing else is recognised: entities stay, "<br/>" vanishes, a '>' outside a
// tag is dropped. UTF-8 passes through unchanged.
std::string HtmlToPlainText(const std::string& html);

// A calendar time in UTC, as the FILETIME conversion gives it.
struct CalendarTime {
  unsigned year = 0;
  unsigned month = 0;        // 1 to 12
  unsigned day = 0;          // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
  unsigned dayOfWeek = 0;    // 0 Sunday to 6 Saturday
};

// Converts a FILETIME (100 ns units since 1601-01-01 UTC) without any time
// zone shift. False for values of 2^63 and above, which the system's
// conversion refuses too.
bool FileTimeToCalendar(uint64_t filetime, CalendarTime& out);

// "Mon, 01 Jan 2024 00:00:00 +0000" for the FILETIME given as two halves;
// empty when both are 0 or the conversion fails.
std::string FormatHeaderDate(uint32_t lowDateTime, uint32_t highDateTime);

// The PDF renderer: $VARNEL_WKHTMLTOPDF when it names an existing path (as
// given), else the first existing of the program folder's tools/wkhtmltopdf,
// third_party/wkhtmltopdf/wkhtmltopdf, ../../../../distrib/third_party/
// wkhtmltopdf/wkhtmltopdf and ../../distrib/third_party/wkhtmltopdf/
// wkhtmltopdf, with dot segments resolved. Empty when none exists.
std::wstring FindWkhtmltopdf();

// Resolves "." and ".." segments of an absolute path by text alone, as the
// full-path step of the search does.
std::wstring NormalizePathText(const std::wstring& path);

}  // namespace tovrin
