// Opening a web page in the user's browser: every link, order page and
// promotion goes through OpenWebPage.
#pragma once

#include <functional>
#include <string>

namespace online {

// Opens `url` with the desktop's handler (xdg-open, started detached) when
// it is an http, https or mailto address; anything else (a file, a script
// address, a text that xdg-open would read as an option) is refused. True
// when the handler was started; what the browser then does is not known.
bool OpenWebPage(const std::wstring& url);

// True for the addresses OpenWebPage opens.
bool IsOpenableAddress(const std::wstring& url);

// Tests only: `launcher` takes the place of xdg-open for the addresses
// OpenWebPage accepts (an empty function puts xdg-open back).
void SetPageLauncherForTesting(std::function<bool(const std::wstring&)> launcher);

}  // namespace online
