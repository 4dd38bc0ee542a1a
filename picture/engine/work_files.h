// Where the picture engine keeps its temporary files and its log.
//
// Every temporary file lives in one folder of this process alone, made with
// mkdtemp inside the user's private temporary folder and removed when the
// process ends: names made there cannot be raced by other users or by another
// copy of the program, and the external converters are run inside it.
#pragma once

#include <string>

namespace picture {

// The process's own temporary folder (no trailing '/'); empty when none can
// be had. Made on first use.
std::string EngineTempFolder();

// Creates an empty file "<prefix><unique part><extension>" in the engine's
// temporary folder and returns its full path; empty on failure. The file is
// ours until the caller deletes it.
std::string MakeTempFile(const std::string& prefix, const std::string& extension);

// Appends one line to the picture log "tam_raw.log": the local time as
// "YYYY-MM-DD hh:mm:ss ", the message and a line end. The log lies beside the
// executable, or in the engine's temporary folder when that file cannot be
// opened; when neither opens the line is dropped. Lines are written whole
// under a process-wide lock. Paths go into the message as UTF-8 ("%s").
void WriteRawLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file the last line went to (empty before the first line); for tests
// and for the user who wants to find it.
std::string RawLogPath();

}  // namespace picture
