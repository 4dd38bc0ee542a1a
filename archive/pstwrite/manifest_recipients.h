// The recipients a message's manifest object lists: the rows of its
// recipient table, or, when that gives nobody, the names of its display-to
// text.
#pragma once

#include <string>
#include <vector>

#include "archive/source/archive_source.h"
#include "archive/pstwrite/manifest_writer.h"

namespace tovrin {

// One recipient of a message.
struct RecipientRow {
  int recordSet = 0;  // -1: taken from the display-to text
  std::string name;
  std::string email;
  ManifestRecipientType type = ManifestRecipientType::kTo;
};

// The recipients of a message from its recipient table, in row order: name
// (0x3001), the SMTP address (0x39FE) or else the e-mail address (0x3003),
// and the type (0x0C15; To when unreadable). Unless `keepEveryRow` (a full
// copy), rows without name and address are dropped. `table` keeps the
// table open for the rows' properties. Empty when the message has no
// readable table.
std::vector<RecipientRow> ReadRecipientTable(SourceItem& message, bool keepEveryRow, SourceItemPtr& table);

// The display-to text split at ';', each part trimmed of blanks and tabs
// (only those two characters), empty parts dropped: names only, all To, in
// their order in the text. Used only for a message whose recipient table
// gives nobody.
std::vector<RecipientRow> SplitDisplayTo(const std::string& displayTo);

}  // namespace tovrin
