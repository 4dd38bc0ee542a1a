// Keeping the user's home folder out of what a bug report uploads. The
// diagnostic log names archive paths, and a crash dump may hold the
// program's own path or a path on the crashing thread's stack; both may lie
// in the home folder, whose name is often the user's own name.
#pragma once

#include <string>
#include <vector>

namespace online {

// `path` with the user's home folder replaced by "%USER%": a path that
// begins with $HOME (as a whole folder) loses that prefix; else a path that
// holds "/home/NAME" keeps only what follows NAME; else it stays as it is.
// Empty for a null or empty path.
std::wstring ScrubUserFolder(const wchar_t* path);

// `text` (UTF-8) with every mention of a home folder replaced by "%USER%",
// as ScrubUserFolder does for one path: the user's home folder ($HOME, as a
// whole folder name), and any "/home/NAME" (NAME ending at '/', a blank, a
// quote, '|', ',', ';' or the end). Only whole folder names are replaced:
// "/home/annex" is not the home folder "/home/ann".
std::string ScrubUserFolderInText(const std::string& text);

// Overwrites, in binary data such as a crash dump, every copy of the user's
// home folder ($HOME) spelt in UTF-8, UTF-16LE or UTF-32LE, with a mask of
// the same length ("%USER%" followed by '*', or only '*' where the folder
// name is shorter), so that the data keeps its layout and every length and
// offset in it stays right. Returns the number of copies masked.
size_t MaskUserFolderInBytes(std::vector<char>& bytes);

}  // namespace online
