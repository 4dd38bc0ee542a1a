/*
 * Gives each caption in a row of controls a keyboard mnemonic that is its own. MnemonicOf reads
 * the mark a caption already carries, KeyOf folds a character to the key it is compared by, and
 * IsKeyCharacter decides which characters may carry a mark. AssignMnemonics keeps a free mark, or
 * strips a taken one with WithoutMark and marks the first free character instead, adding each key
 * it uses to the caller's `taken` string. MnemonicMarks remembers each control's unmarked caption
 * between calls so that its own marks are redone from scratch.
 */
#include "window/frame/mnemonics.h"

namespace window {

namespace {

// Independent of the process's locale: ASCII letters and digits, and the
// letters of other scripts (every character past ASCII but spaces and
// punctuation of Latin-1 and the ellipsis).
bool IsKeyCharacter(wchar_t c) {
  // Only ASCII digits and letters count here, so "-" or "&" never gets a mark.
  if (c < 0x80) return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
  // Code points 0x80 to 0xBF are never keys; from 0xC0 up everything counts but the four below, so
  // Cyrillic or CJK letters qualify.
  if (c < 0xC0) return false;
  return c != 0xD7 && c != 0xF7 && c != 0x2026 && c != 0x3000;
}

wchar_t KeyOf(wchar_t c) {
  // Only ASCII and Latin-1 capitals are folded, by adding 0x20: 'Q' (0x51) becomes 'q' (0x71).
  // Capitals of other scripts stay distinct keys.
  if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<wchar_t>(c + 0x20);
  return c;
}

// The caption without its mnemonic's "&" ("&&" stays).
std::wstring WithoutMark(const std::wstring& caption) {
  std::wstring out;
  bool removed = false;
  // Only the first lone "&" is dropped: "Save && &Quit &Now" becomes "Save && Quit &Now". A "&" at
  // the very end is kept.
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == L'&' && i + 1 < caption.size()) {
      if (caption[i + 1] == L'&') {
        out += L"&&";
        ++i;
        continue;
      }
      if (!removed) {
        removed = true;
        continue;
      }
    }
    out += caption[i];
  }
  return out;
}

}  // namespace

wchar_t MnemonicOf(const std::wstring& caption) {
  // Stopping one short of the end makes a trailing "&" no mark. For "A&&B &Cd" the "&&" is skipped
  // and 'c' is returned; any character after a lone "&" counts, even a blank.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] == L'&') {
      ++i;  // "&&" is a plain ampersand
      continue;
    }
    return KeyOf(caption[i + 1]);
  }
  return 0;
}

std::vector<std::wstring> AssignMnemonics(const std::vector<std::wstring>& captions, std::wstring& taken) {
  std::vector<std::wstring> out;
  out.reserve(captions.size());
  for (const std::wstring& given : captions) {
    std::wstring caption = given;
    // With `taken` "o", the captions "&Open" and "Options" give "&Open" (unchanged only if 'o'
    // were free) and so on; a taken mark falls through to be stripped.
    if (const wchar_t key = MnemonicOf(caption); key != 0) {
      if (taken.find(key) == std::wstring::npos) {
        taken += key;
        out.push_back(caption);
        continue;
      }
      caption = WithoutMark(caption);
    }
    std::wstring marked = caption;
    for (size_t i = 0; i < caption.size(); ++i) {
      const wchar_t c = caption[i];
      if (!IsKeyCharacter(c)) continue;
      const wchar_t key = KeyOf(c);
      if (taken.find(key) != std::wstring::npos) continue;
      taken += key;
      // `marked` still equals `caption` here, so index i lines up; with `taken` "o", "Options"
      // becomes "O&ptions".
      marked.insert(i, 1, L'&');
      break;
    }
    // A caption with no free key character is shown without any mark.
    out.push_back(marked);
  }
  return out;
}

std::vector<std::wstring> MnemonicMarks::Mark(const std::vector<std::wstring>& current, std::wstring& taken) {
  given_.resize(current.size());
  marked_.resize(current.size());
  for (size_t i = 0; i < current.size(); ++i) {
    // A caption equal to what was shown last time is this class's own marking, so its remembered
    // original is kept; a different one is new and replaces it. Resized slots start empty.
    if (current[i] != marked_[i]) given_[i] = current[i];
  }
  marked_ = AssignMnemonics(given_, taken);
  return marked_;
}

}  // namespace window
