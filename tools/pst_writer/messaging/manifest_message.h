// How a manifest message becomes the property bags the store writes: the
// message's own properties, a row per recipient and a bag per attachment
// whose data is streamed from the attachment file.
#pragma once

#include <string>

#include "tools/pst_writer/manifest/manifest.h"
#include "pstformat/messaging/message.h"
#include "tools/pst_writer/messaging/raw_props.h"

namespace pstformat {

// `resolve` gives named raw properties their ids in this file (a message
// without named properties needs none); `associated`: the item goes to its
// folder's associated contents. Throws kIo when a raw value's file cannot be
// read, and what `resolve` throws. Every name is resolved before anything
// else is done: when `resolve` throws, `in` is as it was, to be built again.
// Then the raw values' bytes and the file names are moved into the model,
// not copied: `in` is used up, also when this throws later.
MessageModel BuildMessageModel(ManifestMessage&& in, const NameResolver& resolve = {}, bool associated = false);

// The subject as Outlook stores it: U+0001 and a character whose value is
// the prefix's length plus one ("RE: " gives 5), then the text; empty stays
// empty.
std::u16string SubjectWithMarker(const std::u16string& subject);
// The length of a subject's prefix ("RE: ", "FW: ", "AW:"), 0 for none: one
// to three characters, none a digit, blank or punctuation, then a colon and
// the blank after it, if any.
size_t SubjectPrefixLength(const std::u16string& subject);

// The 8.3 form of a long file name ("Quarterly report.pdf" -> "QUARTE~1.PDF"),
// which older readers show when a long name is missing.
std::u16string ShortFileName(const std::u16string& longName);

}  // namespace pstformat
