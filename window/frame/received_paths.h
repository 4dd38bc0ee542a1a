// What the window does with a path that a second start of the program handed
// over: a .pst or .ost file is one archive; a folder is searched for archives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace window {

// Decodes one hand-over message (UTF-16LE bytes, no terminator).
std::wstring DecodeHandoverMessage(const std::string& bytes);

// True when `path` names an Outlook archive by its extension (.pst or .ost, in
// any letter case).
bool IsArchivePath(const std::wstring& path);

// The archives a received path stands for: the path itself when it is an
// archive file, the archive files directly inside it (sorted) when it is a
// folder, else none.
std::vector<std::wstring> ArchivesForReceivedPath(const std::wstring& path);

// The files of a drop: the "text/uri-list" a drag source offers, one URI a
// line. Only local file: URIs count (no host, or "localhost"); each is
// percent-decoded to the name's bytes and widened as a path, so a name in any
// script, or one that is not UTF-8, is the file that was dragged.
std::vector<std::wstring> PathsFromUriList(std::string_view list);

}  // namespace window
