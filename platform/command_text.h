// Windows-style command-line text. The program's parser works on the text that
// Windows would hand over, so the text is rebuilt from argv by Windows' own
// quoting rule; the same rule builds the command texts that logs show.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Quotes one argument as CommandLineToArgvW expects it back: unchanged when it
// is not empty and holds no blank, tab, newline or double quote (and `force`
// is false); otherwise in double quotes, with inner quotes escaped and the
// backslashes before a quote or the closing quote doubled.
std::string QuoteWindowsArgument(const std::string& argument, bool force = false);

// The command-line text after the program name for `args` (argv without
// argv[0]): arguments joined by one blank, each quoted as above. A lone
// argument that is not a switch (a file opened from a file manager) is quoted
// too, as Windows' shell passes it.
std::string BuildCommandLineText(const std::vector<std::string>& args);

}  // namespace platform
