// Text from the maker's servers as the window shows it. A server's text may
// carry bidirectional controls (an override such as U+202E turns the text
// after it around); shown inside one of the window's own sentences, one left
// open would reverse the window's words as well. Right-to-left letters and
// line or paragraph separators do it too, without any control: a line's
// direction comes from its first strong letter, and a separator starts a new
// paragraph that takes its direction from the server's text.
#pragma once

#include <string>
#include <string_view>

namespace online {

// The explicit embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069): the controls that reorder the text after them until they are
// closed. The marks (U+200E, U+200F, U+061C) only lean one character's
// neighbours and stay.
bool IsBidiControl(wchar_t c);

// Characters that end a line or a paragraph, or separate segments, for the
// bidirectional algorithm or a text view: LF, VT, FF, CR, U+001C to U+001F,
// NEL (U+0085), U+2028 and U+2029; and the tab.
bool IsLineOrParagraphBreak(wchar_t c);

// `text` without its bidirectional controls: for a server's text that
// stands alone (a caption, a button, a page of its own).
std::wstring DropBidiControls(std::wstring_view text);

// `text` without its bidirectional controls and with each line or
// paragraph break a space, between a first-strong isolate (U+2068) and its
// end (U+2069): for a server's text inside one of the window's sentences,
// which then keeps its own order whatever script the server's text is in.
// Empty text stays empty.
std::wstring IsolateServerText(std::wstring_view text);

// The mark that gives one of the window's sentences the direction of its
// own words: U+200F (right-to-left mark) when the first strong letter of
// `ownText` (the language's text, before any server text is put in) is a
// right-to-left one, else U+200E (left-to-right mark). A placeholder's
// letter ("%s") does not count.
wchar_t SentenceDirectionMark(std::wstring_view ownText);

// `text`, a sentence of the window broken into lines (by "\n", as a label
// wraps it), with each line started by `mark`, so that no line takes its
// direction from a server's text that happens to begin it. An isolate
// (U+2066 to U+2068) that a line break falls inside is closed at the end of
// that line and opened again at the start of the next, so every line holds
// its isolates whole.
std::wstring DirectLines(std::wstring_view text, wchar_t mark);

}  // namespace online
