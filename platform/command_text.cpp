/*
 * Rebuilds Windows command-line text from argv. Each argument is quoted only when needed, by
 * CommandLineToArgvW's backslash rule, and arguments are joined with single blanks. A lone
 * non-switch argument is always quoted.
 */
#include "platform/command_text.h"

namespace platform {

std::string QuoteWindowsArgument(const std::string& arg, bool force) {
  // An empty argument falls through and comes out as "", so it still counts as an argument.
  if (!force && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes then a quote give five backslashes and the quote: four stand for the two
      // literal ones, and one escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote stays unescaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string BuildCommandLineText(const std::vector<std::string>& args) {
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') {
    return QuoteWindowsArgument(args[0], true);
  }
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) text += ' ';
    text += QuoteWindowsArgument(args[i]);
  }
  return text;
}

}  // namespace platform
