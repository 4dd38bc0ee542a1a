// What the window says when an archive cannot be opened: in words, what is
// wrong with the file and that it was not changed, the engine's own text
// kept below as the details.
#pragma once

#include <string>

namespace window {

inline constexpr wchar_t kOpenFailedNotFound[] = L"The file could not be found. It may have been moved or deleted.";
inline constexpr wchar_t kOpenFailedNotArchive[] = L"This file is not an Outlook data file (PST or OST).";
inline constexpr wchar_t kOpenFailedUnreadable[] =
    L"The archive could not be read. It may be damaged, encrypted, or of a format this program cannot read.";
inline constexpr wchar_t kOpenFailedUnchanged[] = L"The file was not changed.";
inline constexpr wchar_t kOpenFailedDetails[] = L"Details: ";

// The message for `path`, which the engine could not open with `engineError`.
std::wstring DescribeOpenFailure(const std::wstring& path, const std::string& engineError);

}  // namespace window
