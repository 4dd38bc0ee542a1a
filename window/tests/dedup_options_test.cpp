/*
 * Tests how ReadDedupOptions turns per-control check states and a keep-rule selection into
 * tovrin::DedupOptions, and that kDedupOptionControls pairs each id with its built-in English
 * text. InitialStates derives the states a fresh group shows from the table's own checked flags.
 * From wraps such a map as the CheckStateReader the reader function queries by control id.
 */
#include "window/archive_panel/dedup_options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/builtin_texts.h"

namespace window {
namespace {

// Check states as the group starts: each box at its table state.
std::map<int, int> InitialStates() {
  std::map<int, int> states;
  for (const auto& c : kDedupOptionControls) {
    // Only check boxes and radios get a state; labels and other kinds stay out of the map, so the
    // reader answers -1 for them.
    if (c.kind == DedupControlKind::kCheckBox || c.kind == DedupControlKind::kRadio) states[c.id] = c.checked ? 1 : 0;
  }
  return states;
}

CheckStateReader From(const std::map<int, int>& states) {
  // The lambda holds its own copy of the map, so a reader built from the temporary InitialStates()
  // result stays valid.
  return [states](int id) {
    auto it = states.find(id);
    // -1 stands for a control with no state, the same value the missing-box test feeds in.
    return it == states.end() ? -1 : it->second;
  };
}

TEST(DedupOptionsTest, DefaultsAreSubjectSenderBodyAndPrefixesKeepingTheFirst) {
  const tovrin::DedupOptions o = ReadDedupOptions(From(InitialStates()), 0);
  EXPECT_TRUE(o.subject);
  EXPECT_TRUE(o.sender);
  EXPECT_TRUE(o.body);
  EXPECT_FALSE(o.recipients);
  EXPECT_FALSE(o.date);
  EXPECT_FALSE(o.attachments);
  EXPECT_TRUE(o.stripPrefixes);
  EXPECT_EQ(o.keepRule, 0);
  // The outputs: no duplicates archive, a report.
  EXPECT_EQ(InitialStates().at(kIdDuplicatesArchive), 0);
  EXPECT_EQ(InitialStates().at(kIdWriteReport), 1);
}

// The boxes are created in another order than the options hold them: each
// box alone must switch on its own field and no other.
TEST(DedupOptionsTest, EachCriterionBoxMapsToItsFieldByMeaning) {
  using Field = bool tovrin::DedupOptions::*;
  const std::pair<int, Field> cases[] = {
      {kIdCritSubject, &tovrin::DedupOptions::subject},     {kIdCritFrom, &tovrin::DedupOptions::sender},
      {kIdCritRecipients, &tovrin::DedupOptions::recipients}, {kIdCritBody, &tovrin::DedupOptions::body},
      {kIdCritDate, &tovrin::DedupOptions::date},           {kIdCritAttach, &tovrin::DedupOptions::attachments},
      {kIdIgnorePrefixes, &tovrin::DedupOptions::stripPrefixes},
  };
  for (const auto& [id, field] : cases) {
    SCOPED_TRACE(id);
    std::map<int, int> states;
    // Every other criterion box is set to 0 explicitly, so a box wired to the wrong field shows as
    // two mismatched fields.
    for (const auto& [other, unused] : cases) states[other] = other == id ? 1 : 0;
    const tovrin::DedupOptions o = ReadDedupOptions(From(states), 0);
    // Through the member pointer, each field must be true exactly when its own box was the one
    // switched on.
    for (const auto& [other, otherField] : cases) EXPECT_EQ(o.*otherField, other == id) << other;
  }
}

TEST(DedupOptionsTest, MissingOrIndeterminateBoxesCountAsOff) {
  const tovrin::DedupOptions none = ReadDedupOptions([](int) { return -1; }, -1);
  EXPECT_FALSE(none.subject || none.sender || none.body || none.recipients || none.date || none.attachments ||
               none.stripPrefixes);
  EXPECT_EQ(none.keepRule, 0);
  // A state of 2 must not count as checked: only 1 switches a field on.
  const tovrin::DedupOptions third = ReadDedupOptions([](int) { return 2; }, 0);
  EXPECT_FALSE(third.subject || third.stripPrefixes);
  // An empty reader must still give all-off options rather than a set field.
  EXPECT_FALSE(ReadDedupOptions(CheckStateReader(), 0).subject);
}

TEST(DedupOptionsTest, KeepRuleIsTheSelectionOnlyWhenOneOrTwo) {
  // Pairs of selection and expected rule: -1 (nothing selected) and 3 (out of range) both fall
  // back to 0.
  const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}};
  for (const auto& [selection, rule] : cases) {
    EXPECT_EQ(ReadDedupOptions(From(InitialStates()), selection).keepRule, rule) << selection;
  }
}

std::wstring BuiltIn(const wchar_t* key) {
  for (const auto& row : app::ProductTexts()) {
    // Rows with a null text are skipped; an unknown key yields "(missing)", so the comparison
    // fails with a readable value.
    if (std::wstring_view(row.key) == key && row.text != nullptr) return row.text;
  }
  return L"(missing)";
}

TEST(DedupOptionsTest, GroupTableHasItsIdsAndKeysWithTheirEnglishTexts) {
  // In table order. Id -1 marks static labels; kIdKeepRule has no key because its choices come
  // from kKeepRuleKeys.
  const std::pair<int, const wchar_t*> captions[] = {
      {kIdDedupTitle, L"Deduplication options"},
      {-1, L"Emails are duplicates when these match:"},
      {kIdCritSubject, L"Subject"},
      {kIdCritFrom, L"Sender (From)"},
      {kIdCritRecipients, L"Recipients (To/CC)"},
      {kIdCritBody, L"Body text"},
      {kIdCritDate, L"Date/Time sent"},
      {kIdCritAttach, L"Attachment names"},
      {kIdIgnorePrefixes, L"Ignore RE:/FW: prefixes in subject"},
      {-1, L"Keep as original:"},
      {kIdKeepRule, nullptr},
      {-1, L"Scope:"},
      {kIdScopeAll, L"All folders in the archive"},
      {kIdDuplicatesArchive, L"Also save a PST of the removed duplicates (backup)"},
      {kIdWriteReport, L"Write CSV report"},
  };
  // Asserted so that captions[i] below stays in range.
  ASSERT_EQ(std::size(captions), kDedupOptionControls.size());
  for (size_t i = 0; i < kDedupOptionControls.size(); ++i) {
    const auto& c = kDedupOptionControls[i];
    EXPECT_EQ(c.id, captions[i].first) << i;
    if (captions[i].second == nullptr) {
      EXPECT_EQ(c.key, nullptr);
    } else {
      ASSERT_NE(c.key, nullptr) << i;
      EXPECT_EQ(BuiltIn(c.key), captions[i].second) << i;
    }
  }
  const wchar_t* rules[] = {L"First found", L"Oldest", L"Newest"};
  for (size_t i = 0; i < kKeepRuleKeys.size(); ++i) EXPECT_EQ(BuiltIn(kKeepRuleKeys[i]), rules[i]);
  std::set<int> inputs(kDedupInputIds.begin(), kDedupInputIds.end());
  // Of the 15 rows, 12 have real ids; leaving out the title, 11 distinct input ids remain.
  EXPECT_EQ(inputs.size(), 11u);
  EXPECT_EQ(inputs.count(kIdDedupTitle), 0u);
}

}  // namespace
}  // namespace window
