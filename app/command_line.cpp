#include "app/command_line.h"

#include <cwctype>

namespace app {

namespace {

constexpr int kMissingArgument = 1;

std::wstring Trim(const std::wstring& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::vector<std::wstring> CommandLine::Tokenize(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  const size_t firstBlank = text.find(L' ');
  if (firstBlank == std::wstring::npos) return tokens;
  if (firstBlank == 0 && text.find(L' ', 1) == std::wstring::npos) return tokens;

  // Pieces: the text up to the first blank, then each blank with what follows
  // it up to the next blank. The leading blank of a piece is trimmed away
  // below, but inside quotes it is what keeps words apart.
  std::vector<std::wstring> pieces;
  pieces.push_back(text.substr(0, firstBlank));
  for (size_t start = firstBlank; start != std::wstring::npos;) {
    const size_t next = text.find(L' ', start + 1);
    pieces.push_back(text.substr(start, next == std::wstring::npos ? std::wstring::npos : next - start));
    start = next;
  }

  bool inQuotes = false;
  std::wstring token;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::wstring& piece = pieces[i];
    if (piece.empty()) continue;  // a blank at the very start
    const bool last = (i + 1 == pieces.size());
    token = inQuotes ? token + piece : piece;
    token = Trim(token);
    const bool wasOff = !inQuotes;
    if (!inQuotes && !token.empty() && token.front() == L'"') inQuotes = true;
    if (inQuotes && !token.empty() && token.back() == L'"') {
      tokens.push_back(token);
      inQuotes = false;
    } else if (wasOff && !inQuotes) {
      tokens.push_back(token);
    } else if (last) {
      tokens.push_back(token);  // an unclosed quote ends with the text
    }
  }
  return tokens;
}

int CommandLine::Parse(const std::wstring& text) {
  switches_.clear();
  tokenCount_ = 0;
  const std::vector<std::wstring> tokens = Tokenize(text);
  tokenCount_ = static_cast<int>(tokens.size());

  std::wstring current;  // the last switch seen; empty before the first
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::wstring& token = tokens[i];
    if (IsSwitch(token.c_str())) {
      std::wstring argument;
      if (i + 1 < tokens.size() && !IsSwitch(tokens[i + 1].c_str())) argument = tokens[++i];
      current = token;
      // The first occurrence wins; the argument of a repeated switch is lost.
      if (!switches_.contains(token)) {
        std::vector<std::wstring>& list = switches_[token];
        if (!argument.empty()) list.push_back(argument);
      }
    } else if (!current.empty()) {
      switches_[current].push_back(token);  // a token before the first switch is dropped
    }
  }
  return static_cast<int>(switches_.size());
}

bool CommandLine::IsSwitch(const wchar_t* text) {
  return text != nullptr && text[0] == L'-' && text[1] != L'\0' && !(text[1] >= L'0' && text[1] <= L'9');
}

bool CommandLine::HasSwitch(const std::wstring& name) const { return switches_.contains(name); }

int CommandLine::GetArgumentCount(const std::wstring& name) const {
  const auto it = switches_.find(name);
  return it == switches_.end() ? -1 : static_cast<int>(it->second.size());
}

std::wstring CommandLine::GetArgument(const std::wstring& name, int index) const {
  const auto it = switches_.find(name);
  if (it == switches_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) {
    throw kMissingArgument;
  }
  return it->second[static_cast<size_t>(index)];
}

std::wstring CommandLine::GetArgumentOr(const std::wstring& name, int index,
                                        const std::wstring& fallback) const {
  try {
    return GetArgument(name, index);
  } catch (...) {
    return fallback;
  }
}

}  // namespace app
