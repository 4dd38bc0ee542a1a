// Text from the maker's servers as the window shows it. A server's text may
// carry bidirectional controls (an override such as U+202E turns the text
// after it around); shown inside one of the window's own sentences, one left
// open would reverse the window's words as well.
#pragma once

#include <string>
#include <string_view>

namespace online {

// The explicit embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069): the controls that reorder the text after them until they are
// closed. The marks (U+200E, U+200F, U+061C) only lean one character's
// neighbours and stay.
bool IsBidiControl(wchar_t c);

// `text` without its bidirectional controls: for a server's text that
// stands alone (a caption, a button, a page of its own).
std::wstring DropBidiControls(std::wstring_view text);

// `text` without its bidirectional controls, between a first-strong isolate
// (U+2068) and its end (U+2069): for a server's text inside one of the
// window's sentences, which then keeps its own order whatever script the
// server's text is in. Empty text stays empty.
std::wstring IsolateServerText(std::wstring_view text);

}  // namespace online
