// How a manifest message becomes the property bags the store writes: the
// message's own properties, a row per recipient and a bag per attachment
// whose data is streamed from the attachment file.
#pragma once

#include <string>

#include "tools/pst_writer/manifest/manifest.h"
#include "tools/pst_writer/messaging/message.h"

namespace pstw {

MessageModel BuildMessageModel(const ManifestMessage& in);

// The 8.3 form of a long file name ("Quarterly report.pdf" -> "QUARTE~1.PDF"),
// which older readers show when a long name is missing.
std::u16string ShortFileName(const std::u16string& longName);

}  // namespace pstw
