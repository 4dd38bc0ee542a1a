// Plain file output and tests of the file system, in one place for every
// library: writing a buffer whole, appending to a file, rotating a log file
// that grew too large, and whether a path exists. None of them logs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, going on after interrupted and short writes.
// False when a write fails or writes nothing. Safe inside a signal handler.
bool WriteAll(int fd, std::string_view data);

// Copies what is left to read of `in` to `out`, going on after interrupted
// reads and short writes. False when a read or a write fails.
bool CopyAll(int in, int out);

// Appends `data` to the file at `path` (created with `mode` when missing) in
// one write. False when the file does not open or the write fails.
bool AppendToFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// Creates or truncates the file at `path` and writes `data` whole. False
// when the open, the write or the close fails.
bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// When the file at `path` is larger than `limitBytes`, moves it to `path`
// followed by ".1" (replacing an older one), so the next line starts a new
// file. A failed move leaves the file growing.
void RotateFileAbove(const std::string& path, off_t limitBytes);

// Puts a copy of the file at `source` at `target` only once it is whole: the
// bytes go to a new file beside the target (mode 0644), which then replaces
// it in one rename. A failure on the way leaves whatever was at the target
// before, and no reader ever sees half a file.
bool PlaceCopy(const std::string& source, const std::string& target);

// True when something (a file, a folder, ...) exists at `path`; false for an
// empty path.
bool PathExists(const std::string& path);

// True when `path` names a regular file (a link to one counts).
bool IsRegularFile(const std::string& path);

}  // namespace platform
