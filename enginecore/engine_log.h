// The engine log: every part of the archive engine reports its events here as
// one line, an event word and an optional detail. Each line goes first to the
// host's sink (start-up installs one that forwards to the diagnostic log) and
// then, with a local time stamp, to "tovrin.log". Usable from any thread
// without set-up; logging never fails the operation that logs.
//
// Lock order: the engine log's mutex is held while the sink runs, so it is
// always taken before the diagnostic log's, never the reverse. A sink must not
// write to the engine log itself.
#pragma once

#include <ctime>
#include <string>

namespace tovrin {

// Receives every engine line: the tag (always "tovrin") and the line text,
// without time stamp and line end. Runs on the logging thread under the
// engine log's mutex, so it should return quickly.
using LogSink = void (*)(const std::wstring& tag, const std::wstring& line);

inline constexpr wchar_t kEngineLogTag[] = L"tovrin";
inline constexpr char kEngineLogFileName[] = "tovrin.log";
inline constexpr char kEngineLogProbeName[] = ".tovrin_log_probe";

// Installs the sink; null removes it. Throws std::system_error when the
// mutex cannot be taken.
void SetLogSink(LogSink sink);

// One engine line from UTF-8 texts. A null event is written as "?"; a null
// or empty detail adds nothing, any other detail is cleaned (SanitizeLogDetail)
// and follows " | ". Invalid UTF-8 becomes U+FFFD.
void LogEvent(const char* event, const char* detail);

// The same for wide texts.
void LogEventW(const wchar_t* event, const wchar_t* detail);

// Hands the composed line to the sink, then appends it with its time stamp
// to the log file. A file that cannot be opened loses the line silently.
void AppendLogLine(const std::wstring& line);

// Line breaks (CR, LF) become blanks, then trailing blanks and backslashes
// are removed: a folder path ending in "\ " loses both.
std::wstring SanitizeLogDetail(std::wstring detail);

// The time stamp that starts every file line: "%04d-%d-%d %d:%d:%d  " of the
// local time `t` (no leading zeros but in the year, two trailing blanks).
std::string FormatEngineLogStamp(const std::tm& t);

// The full path of tovrin.log, resolved at the first call that finds a usable
// folder and then kept for the life of the process; empty while no folder
// can be used (the next call tries again).
std::wstring GetEngineLogFilePath();

// The fallback folder: the roaming data folder followed by
// "Brindlewax/Tovrin/" (trailing '/'), created on demand (a failed creation
// makes the later open fail). Empty when there is no data folder.
std::wstring GetEngineLogFolder();

// The log path as a C string valid until the process ends, resolved once at
// the first call; a path that was empty then stays empty.
const wchar_t* GetEngineLogPath();

// The uncached resolution for a given program folder: "<folder>/tovrin.log"
// when a probe file can be created there (and is removed again at once),
// else "<GetEngineLogFolder()>tovrin.log", else empty.
std::wstring ResolveEngineLogFilePath(const std::wstring& exeFolder);

}  // namespace tovrin
