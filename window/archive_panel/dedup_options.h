// The duplicate options group: the column of controls in which the user picks
// the fields that make two messages duplicates, the copy to keep and the
// run's optional outputs. The table below is the group as the panel builds
// it; reading it back into the engine's options is plain logic so that the
// mapping (by meaning, not by position) is tested without a display.
#pragma once

#include <array>
#include <functional>

#include "archive/dedup_keys.h"

namespace window {

enum DedupOptionId : int {
  kIdDedupTitle = 1460,
  kIdCritSubject = 1461,
  kIdCritFrom = 1462,
  kIdCritRecipients = 1463,
  kIdCritBody = 1464,
  kIdCritDate = 1465,
  kIdCritAttach = 1466,
  kIdIgnorePrefixes = 1467,
  kIdKeepRule = 1468,
  kIdScopeAll = 1469,
  kIdDuplicatesArchive = 1470,
  kIdWriteReport = 1471,
};

enum class DedupControlKind { kLabel, kCheckBox, kCombo, kRadio };

struct DedupOptionControl {
  DedupControlKind kind;
  int id;               // -1 for the unnamed labels
  const wchar_t* key;   // text key; null for the combo (its items carry keys)
  bool checked;         // initial state of a check box or radio button
  bool startsGroup;     // first control of a tab group
};

// The fifteen controls in creation order.
inline constexpr std::array<DedupOptionControl, 15> kDedupOptionControls{{
    {DedupControlKind::kLabel, kIdDedupTitle, L"JQD_TITLE", false, false},
    {DedupControlKind::kLabel, -1, L"JQD_CRIT_LABEL", false, false},
    {DedupControlKind::kCheckBox, kIdCritSubject, L"JQD_CRIT_SUBJECT", true, true},
    {DedupControlKind::kCheckBox, kIdCritFrom, L"JQD_CRIT_FROM", true, false},
    {DedupControlKind::kCheckBox, kIdCritRecipients, L"JQD_CRIT_RECIPIENTS", false, false},
    {DedupControlKind::kCheckBox, kIdCritBody, L"JQD_CRIT_BODY", true, false},
    {DedupControlKind::kCheckBox, kIdCritDate, L"JQD_CRIT_DATE", false, false},
    {DedupControlKind::kCheckBox, kIdCritAttach, L"JQD_CRIT_ATTACH", false, false},
    {DedupControlKind::kCheckBox, kIdIgnorePrefixes, L"JQD_IGNORE_PREFIXES", true, false},
    {DedupControlKind::kLabel, -1, L"JQD_RULE_LABEL", false, true},
    {DedupControlKind::kCombo, kIdKeepRule, nullptr, false, false},
    {DedupControlKind::kLabel, -1, L"JQD_SCOPE_LABEL", false, false},
    {DedupControlKind::kRadio, kIdScopeAll, L"JQD_SCOPE_ALL", true, true},
    {DedupControlKind::kCheckBox, kIdDuplicatesArchive, L"JQD_BACKUP", false, true},
    {DedupControlKind::kCheckBox, kIdWriteReport, L"JQD_CSV", true, false},
}};

// The keep-rule combo's items; an item's index is the keep rule.
inline constexpr std::array<const wchar_t*, 3> kKeepRuleKeys{L"JQD_RULE_FIRST", L"JQD_RULE_OLDEST", L"JQD_RULE_NEWEST"};

// The eleven input controls that a busy run disables.
inline constexpr std::array<int, 11> kDedupInputIds{kIdCritSubject,    kIdCritFrom,        kIdCritRecipients, kIdCritBody,
                                                    kIdCritDate,       kIdCritAttach,      kIdIgnorePrefixes, kIdKeepRule,
                                                    kIdScopeAll,       kIdDuplicatesArchive, kIdWriteReport};

// A check box's state by id: 1 checked, 0 clear, -1 when it has no window.
using CheckStateReader = std::function<int(int id)>;

// The current choices: a criterion is on only when its box exists and is
// checked; the keep rule is the combo's selection when it is 1 or 2, else 0
// (also with no selection or no combo, given as -1).
tovrin::DedupOptions ReadDedupOptions(const CheckStateReader& checkState, int keepRuleSelection);

}  // namespace window
