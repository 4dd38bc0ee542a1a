// Keyboard mnemonics for a window's buttons: each caption gets the first of
// its letters or digits that no earlier caption and no menu title took, so
// that Alt and that key reach the button in every language.
#pragma once

#include <string>
#include <vector>

namespace window {

// `captions` in order, each with an "&" before its mnemonic. A caption
// that carries one keeps it; one without a free letter stays as it is.
// `taken` holds the keys already in use (lower case), and receives those
// given here.
std::vector<std::wstring> AssignMnemonics(const std::vector<std::wstring>& captions, std::wstring& taken);

// The key of a caption's mnemonic (lower case), or 0 when it has none.
wchar_t MnemonicOf(const std::wstring& caption);

}  // namespace window
