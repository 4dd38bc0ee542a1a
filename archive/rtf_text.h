// The text of a message whose only body is RTF: the compressed RTF of the
// message (property 0x1009, the published LZFu format of Exchange) made
// plain RTF again, and the RTF reduced to its readable text, for the
// preview of a message without an HTML or plain-text body.
#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// The property that holds a message's compressed RTF body.
inline constexpr uint32_t kEntryRtfCompressed = 0x1009;

// Larger bodies are refused: the header's size is the sender's word.
inline constexpr uint32_t kMaxRtfBytes = 64u * 1024u * 1024u;

// `compressed` (header, then LZFu data or stored bytes) as RTF in `rtf`.
// False for a stream that is cut short, of an unknown type, or claims more
// than kMaxRtfBytes; a stream whose data ends before its stated size gives
// what it holds.
bool DecompressRtf(const std::string& compressed, std::string& rtf);

// The readable text of `rtf` as UTF-8: groups such as the font, colour and
// style tables, pictures and fields' instructions are left out; \par and
// \line become LF, \tab a tab; \'hh bytes are read in the document's ANSI
// code page (\ansicpg, else 1252) and \u characters as UTF-16. For RTF that
// wraps HTML (\fromhtml) the HTML's text is kept and its markup dropped.
std::string RtfToText(const std::string& rtf);

// The preview's body fragment for a compressed RTF body: its text, HTML
// escaped, in a pre-formatted block; empty when there is no text.
std::string RtfPreviewFragment(const std::string& compressed);

}  // namespace tovrin
