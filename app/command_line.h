// The parsed command line: switches with their arguments.
//
// The parser works on the Windows-style command-line text (the text after the
// program name, rebuilt from argv by platform::BuildCommandLineText) and keeps
// its quirks on purpose, since start-up decides between the usage text, the
// picture converter and the window by them: the separator is the blank alone,
// a text without any blank yields no tokens, double quotes group an argument
// and stay part of it, and the first occurrence of a switch wins.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace app {

class CommandLine {
 public:
  // Splits `text` into tokens and builds the switch map; returns the number of
  // distinct switches. Replaces the result of an earlier parse.
  int Parse(const std::wstring& text);

  // True when `text` is a switch: more than one character, a leading '-' and a
  // second character that is not an ASCII digit ("-w" is, "-5", "-" and "?"
  // are not).
  static bool IsSwitch(const wchar_t* text);

  bool HasSwitch(const std::wstring& name) const;

  // The number of arguments of `name`, or -1 when the switch is absent.
  int GetArgumentCount(const std::wstring& name) const;

  // A copy of argument `index` of `name`. Throws an int when the switch is
  // absent or the index is not below its argument count.
  std::wstring GetArgument(const std::wstring& name, int index) const;

  // GetArgument's result, or `fallback` when it throws.
  std::wstring GetArgumentOr(const std::wstring& name, int index,
                             const std::wstring& fallback) const;

  // The number of tokens the last parse produced (0 before any parse).
  int GetTokenCount() const { return tokenCount_; }

  // The switches in key order (ordinal, case-sensitive), for tests and logs.
  const std::map<std::wstring, std::vector<std::wstring>>& Switches() const { return switches_; }

  // The tokenising phase alone, exposed for tests.
  static std::vector<std::wstring> Tokenize(const std::wstring& text);

 private:
  std::map<std::wstring, std::vector<std::wstring>> switches_;
  int tokenCount_ = 0;
};

}  // namespace app
