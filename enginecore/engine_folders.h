// The engine's folders: the program's own, the engine's temporary folder of
// this process (and the clean-up of those of ended processes), folder
// creation and whole-tree deletion. They keep no state beyond the one
// clean-up per process, may run on any thread and never log.
//
// Paths are wide strings with '/' separators, or the file system's bytes for
// callers that keep paths in that form (the PST writing).
#pragma once

#include <string>

namespace tovrin {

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
// The same for a path as the file system's bytes (platform/path_text.h).
bool EnsureDirectory(const std::string& path);

// Deletes a folder and everything below it. Symbolic links are removed as
// links and never followed, so nothing outside the tree is touched; a path
// that is itself a link is left alone. Single failures are ignored: what
// cannot be deleted stays, and its folders with it.
void DeleteFolderTree(const std::wstring& path);
// The same for a path as the file system's bytes.
void DeleteFolderTree(const std::string& path);

// DeleteFolderTree for a C string; null or empty does nothing.
void DeleteFolderTreeW(const wchar_t* path);

// The text without every trailing '/' and '\' (of a path's bytes: both are
// ASCII, so no byte of a longer UTF-8 sequence is taken for one).
std::string StripTrailingSeparators(std::string path);
std::wstring StripTrailingSeparators(std::wstring path);

}  // namespace tovrin
