#include "online/server_text.h"

namespace online {

namespace {

constexpr wchar_t kFirstStrongIsolate = L'\u2068';
constexpr wchar_t kPopDirectionalIsolate = L'\u2069';

}  // namespace

bool IsBidiControl(wchar_t c) { return (c >= L'\u202A' && c <= L'\u202E') || (c >= L'\u2066' && c <= L'\u2069'); }

std::wstring DropBidiControls(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (!IsBidiControl(c)) out += c;
  }
  return out;
}

std::wstring IsolateServerText(std::wstring_view text) {
  if (text.empty()) return {};
  return kFirstStrongIsolate + DropBidiControls(text) + kPopDirectionalIsolate;
}

}  // namespace online
