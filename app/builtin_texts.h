// The built-in English texts, so that the program shows complete texts without
// any language file: the product table (this program's own texts) and the base
// table (the texts that the maker's programs share). Both are constant and may
// be read from any thread without a lock. The rows live in builtin_texts.cpp,
// which tools/gen_builtin_texts.py writes; do not edit that file by hand.
#pragma once

#include <span>

#include "app/maker_config.h"

namespace app {

// One row: a string key (compared case-sensitively as a whole) and its English
// text. A row whose text is one of the maker's values has no text of its own
// (`text` is null) and names the value in `maker` (see GetMakerText).
struct BuiltinText {
  const wchar_t* key;
  const wchar_t* text;
  MakerValue maker;
};

// The product table: 255 rows, consulted first.
std::span<const BuiltinText> ProductTexts();

// The base table: 100 rows; 16 of its keys are in the product table too, whose
// text is the one in effect for them.
std::span<const BuiltinText> BaseTexts();

}  // namespace app
