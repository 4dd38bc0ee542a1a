// The Help menu's small commands: the help file and the feedback mail.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

namespace window {

// "mailto:<support address>?Subject="<name> - support request"", cut to 255
// characters as its 256-character buffer holds.
std::wstring BuildFeedbackAddress(const TextLookup& texts);

// The address as a mail program reads it from a command line: blanks,
// quotes and other characters outside a URI written as %XX (UTF-8).
std::string EncodeMailtoAddress(const std::wstring& address);

// Opens the feedback address with the desktop's mail program; failures are
// not reported.
void OpenFeedbackMail(const TextLookup& texts);

}  // namespace window
