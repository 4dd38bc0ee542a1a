/*
 * Turns the check-box states and the combo selection into engine options, matched by control id.
 */
#include "window/archive_panel/dedup_options.h"

namespace window {

tovrin::DedupOptions ReadDedupOptions(const CheckStateReader& checkState, int keepRuleSelection) {
  auto on = [&](int id) { return checkState && checkState(id) == 1; };
  tovrin::DedupOptions options;
  options.subject = on(kIdCritSubject);
  options.sender = on(kIdCritFrom);
  options.body = on(kIdCritBody);
  options.recipients = on(kIdCritRecipients);
  options.date = on(kIdCritDate);
  options.attachments = on(kIdCritAttach);
  options.stripPrefixes = on(kIdIgnorePrefixes);
  // Anything else falls back to 0: for example -1 (no selection) or 3 gives 0, while 2 stays 2.
  options.keepRule = keepRuleSelection == 1 || keepRuleSelection == 2 ? keepRuleSelection : 0;
  return options;
}

}  // namespace window
