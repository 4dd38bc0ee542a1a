#include "online/server_text.h"

#include <vector>

namespace online {

namespace {

constexpr wchar_t kFirstStrongIsolate = L'\u2068';
constexpr wchar_t kPopDirectionalIsolate = L'\u2069';

bool IsIsolateStart(wchar_t c) { return c >= L'\u2066' && c <= L'\u2068'; }

// Letters of the right-to-left scripts: Hebrew, Arabic, Syriac, Thaana,
// N'Ko, Samaritan, Mandaic and the Arabic extensions, their presentation
// forms, and the right-to-left scripts beyond the first plane.
bool IsRightToLeftLetter(wchar_t c) {
  return (c >= L'\u05D0' && c <= L'\u05F4') || c == L'\u0608' || c == L'\u060B' ||
         c == L'\u060D' || (c >= L'\u061B' && c <= L'\u064A') || (c >= L'\u066D' && c <= L'\u066F') ||
         (c >= L'\u0671' && c <= L'\u06D5') || (c >= L'\u06E5' && c <= L'\u06E6') ||
         (c >= L'\u06EE' && c <= L'\u06EF') || (c >= L'\u06FA' && c <= L'\u0710') ||
         (c >= L'\u0712' && c <= L'\u072F') || (c >= L'\u074D' && c <= L'\u07A5') || c == L'\u07B1' ||
         (c >= L'\u07C0' && c <= L'\u07EA') || (c >= L'\u07F4' && c <= L'\u07F5') || c == L'\u07FA' ||
         (c >= L'\u0800' && c <= L'\u0815') || (c >= L'\u0840' && c <= L'\u0858') ||
         (c >= L'\u0860' && c <= L'\u08C9' && !(c >= L'\u0890' && c <= L'\u0891')) ||
         (c >= L'\uFB1D' && c <= L'\uFDFF' && c != L'\uFB1E') || (c >= L'\uFE70' && c <= L'\uFEFE') ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Letters of the left-to-right scripts a language file may be in: Latin,
// Greek, Cyrillic, Armenian, the scripts of India and South-East Asia,
// Georgian, Hangul, Kana and the CJK ideographs.
bool IsLeftToRightLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'\u00AA' || c == L'\u00B5' ||
         c == L'\u00BA' || (c >= L'\u00C0' && c <= L'\u02B8' && c != L'\u00D7' && c != L'\u00F7') ||
         (c >= L'\u0370' && c <= L'\u0589' && !(c >= L'\u0483' && c <= L'\u0489') && c != L'\u0375' &&
          c != L'\u037E' && c != L'\u0384' && c != L'\u0385' && c != L'\u0387') ||
         (c >= L'\u0900' && c <= L'\u1FFF') || (c >= L'\u3041' && c <= L'\u30FF') ||
         (c >= L'\u3400' && c <= L'\u9FFF') || (c >= L'\uAC00' && c <= L'\uD7A3');
}

}  // namespace

bool IsBidiControl(wchar_t c) { return (c >= L'\u202A' && c <= L'\u202E') || (c >= L'\u2066' && c <= L'\u2069'); }

bool IsLineOrParagraphBreak(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == L'\u2028' ||
         c == L'\u2029';
}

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
  std::wstring out(1, kFirstStrongIsolate);
  for (wchar_t c : text) {
    if (IsBidiControl(c)) continue;
    out += IsLineOrParagraphBreak(c) ? L' ' : c;
  }
  return out + kPopDirectionalIsolate;
}

wchar_t SentenceDirectionMark(std::wstring_view ownText) {
  for (size_t at = 0; at < ownText.size(); ++at) {
    const wchar_t c = ownText[at];
    if (c == L'%') {
      ++at;  // a placeholder's letter ("%s", "%d") is no word of the sentence
      continue;
    }
    if (IsRightToLeftLetter(c)) return L'\u200F';
    if (IsLeftToRightLetter(c)) return L'\u200E';
  }
  return L'\u200E';
}

std::wstring DirectLines(std::wstring_view text, wchar_t mark) {
  std::wstring out;
  out.reserve(text.size() + 16);
  std::vector<wchar_t> open;  // the isolates open where the line breaks
  out += mark;
  for (wchar_t c : text) {
    if (c == L'\n') {
      out.append(open.size(), kPopDirectionalIsolate);
      out += c;
      out += mark;
      out.append(open.begin(), open.end());
      continue;
    }
    if (IsIsolateStart(c)) open.push_back(c);
    if (c == kPopDirectionalIsolate && !open.empty()) open.pop_back();
    out += c;
  }
  return out;
}

}  // namespace online
