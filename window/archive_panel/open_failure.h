// What the window says when an archive cannot be opened: in words, what is
// wrong with the file and that it was not changed, the engine's own text
// kept below as the details.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

namespace window {

inline constexpr KeyedText kOpenFailedNotFound{L"JQD_OPEN_NOT_FOUND",
                                               L"The file could not be found. It may have been moved or deleted."};
inline constexpr KeyedText kOpenFailedNotArchive{L"JQD_OPEN_NOT_ARCHIVE",
                                                 L"This file is not an Outlook data file (PST or OST)."};
inline constexpr KeyedText kOpenFailedUnreadable{
    L"JQD_OPEN_UNREADABLE",
    L"The archive could not be read. It may be damaged, encrypted, or of a format this program cannot read."};
inline constexpr KeyedText kOpenFailedUnchanged{L"JQD_OPEN_UNCHANGED", L"The file was not changed."};
inline constexpr KeyedText kOpenFailedDetails{L"JQD_OPEN_DETAILS", L"Details: "};

// The message for `path`, which the engine could not open with
// `engineError`, in the language of `texts`.
std::wstring DescribeOpenFailure(const std::wstring& path, const std::string& engineError,
                                 const TextLookup& texts = TextLookup());

// The message for `path`, whose messages the duplicate run could not
// collect (`engineError`, which the log keeps): collection's own texts name
// the engine's step, not what is wrong, so the user is told that in words
// as for an archive that does not open; a text that says it in words (what
// our reader found damaged) stays as the details.
std::wstring DescribeCollectFailure(const std::wstring& path, const std::string& engineError,
                                    const TextLookup& texts = TextLookup());

}  // namespace window
