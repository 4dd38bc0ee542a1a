// Keyboard mnemonics for a window's buttons: each caption gets the first of
// its letters or digits that no earlier caption and no menu title took, so
// that Alt and that key reach the button in every language.
#pragma once

#include <string>
#include <vector>

namespace window {

// `captions` in order, each with an "&" before its mnemonic. A caption
// that carries one keeps it while its key is free, and is marked afresh
// when it is not (two controls on one key would each take it from the
// other, and GTK only moves the focus between them); one without a free
// letter stays without a mark. `taken` holds the keys already in use
// (lower case), and receives those given here.
std::vector<std::wstring> AssignMnemonics(const std::vector<std::wstring>& captions, std::wstring& taken);

// Marks a row of controls again whenever a caption or a menu title changes
// (a language switch, Start turning into Stop, a menu added), so that each
// control's key stays its own. A caption it marked itself and that is
// unchanged since is marked afresh from the caption as it was given, so
// that its earlier mark does not hold a key another control now needs.
class MnemonicMarks {
 public:
  // `current`: the captions the controls show now, most important first
  // (the first get their first letters); `taken` as for AssignMnemonics.
  // Returns the captions to show.
  std::vector<std::wstring> Mark(const std::vector<std::wstring>& current, std::wstring& taken);

 private:
  std::vector<std::wstring> given_;   // each control's caption before its mark
  std::vector<std::wstring> marked_;  // what it was given to show
};

// The key of a caption's mnemonic (lower case), or 0 when it has none.
wchar_t MnemonicOf(const std::wstring& caption);

}  // namespace window
