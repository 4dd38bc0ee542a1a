// Whole files at once, for the engine's files and the pages, texts and
// documents it makes: reading, writing, copying and a readability test.
// They may run on any thread and never log.
//
// Paths are wide strings with '/' separators; copying, the readability test
// and writing also take a path as the file system's bytes, for callers that
// keep paths in that form (the PST writing). Contents are bytes as they are
// (UTF-8 for texts).
#pragma once

#include <string>

namespace tovrin {

// Copies one file, replacing an existing destination. True on success.
bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination);
bool CopyFileOverwrite(const std::string& source, const std::string& destination);

// True when the file opens for reading and a one-byte read does not fail
// (an empty file is readable, a folder is not).
bool IsFileReadable(const std::wstring& path);
bool IsFileReadable(const std::string& path);

// Reads the whole file into `out`, replacing its content. False, with `out`
// untouched, when the file does not open or cannot be read.
bool ReadFileToString(const std::wstring& path, std::string& out);

// Creates or truncates the file and writes `data` as it is. True only when
// the open and the whole write succeed.
bool WriteStringToFile(const std::wstring& path, const std::string& data);
bool WriteStringToFile(const std::string& path, const std::string& data);

}  // namespace tovrin
