// The diagnostic log: one line per notable event in brindlewax.log, beside the
// executable when that folder can be written, else in the roaming data folder.
#pragma once

#include <string>
#include <vector>

namespace app {

// Appends one line with `key` and `message` (either may be null). Safe on any
// thread; a line that cannot be written (no folder, disk full) is lost without
// telling the caller.
void WriteLogLine(const wchar_t* key, const wchar_t* message);

// Formats the message printf-style (UTF-8 text; "%s" takes UTF-8 strings),
// cuts it to 1,023 characters and writes it with WriteLogLine. A null format
// writes nothing.
void WriteLogLineF(const wchar_t* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The log file's path, resolved on the first call; empty when no folder could
// be found (the next call tries again).
std::wstring GetLogFilePath();

// The folder of the log path with its trailing '/', or empty. The crash dumps
// lie here too.
std::wstring GetLogFolder();

// True when this thread is inside WriteLogLine (a crash handler running on it
// must not wait for the log's lock).
bool IsLogWriterActiveOnThisThread();

// For crash handlers: writes one line with only async-signal-safe calls, to
// the path resolved earlier, without taking the log's lock. Returns false when
// no path was resolved or the file could not be written.
bool WriteLogLineFromSignal(const char* key, const char* message);

// The crash dumps ("crash-*.dmp") in the log folder, full paths, newest first
// by last write time; empty when there are none.
std::vector<std::wstring> ListCrashDumps();

// True when crash dumps of an earlier run lie in the log folder.
bool HasCrashDumps();

// The newest crash dump's full path, or empty.
std::wstring GetFirstCrashDumpPath();

// The text of `key` in the current language, or `english` when the language
// files and built-in tables only answer with the key itself (or nothing).
std::wstring GetLocalizedText(const wchar_t* key, const wchar_t* english);

// The operating system for bug reports: "<product> build <build> (x86)", the
// product name from /etc/os-release (PRETTY_NAME) and the build from uname's
// release; the suffix is fixed, as the maker's server knows it.
std::wstring GetOsVersionText();

// Test seams.
// Resolves the log path from the given folders as GetLogFilePath does: the
// executable's folder when a file can be created there, else
// "<roaming>/Brindlewax/<appName or "Product">/brindlewax.log" (folders
// created on the way). Empty when neither is possible or the path would not
// fit in 259 characters.
std::string ResolveLogFilePath(const std::string& exeFolder, const std::string& roamingFolder,
                               const std::string& appName);
// Replaces the resolved log path (empty: resolve again on the next line).
void SetLogFilePathForTesting(const std::wstring& path);
// Replaces the clock of the log lines (nullptr: the local time).
using LogClock = bool (*)(struct tm* out);
void SetLogClockForTesting(LogClock clock);

}  // namespace app
