#include "window/archive_panel/list_refill.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace window {
namespace {

// A folder of 3,000 rows in an archive whose message list interleaves it
// with another folder's rows, so that the folder's indices are not the
// positions in the message list. Texts and dates vary with the row.
struct Folder {
  std::vector<tovrin::PstMessageInfo> messages;
  std::vector<int32_t> indices;
};

Folder MakeFolder(size_t rows) {
  const char* const words[] = {"Budget", "meeting", "Grüße", "report", "café", "Отчёт", "draft", "schedule"};
  const char* const names[] = {"Anna Müller", "Ivan Petrov", "Zoë Smith", ""};
  Folder f;
  for (size_t i = 0; i < rows * 2; ++i) {
    tovrin::PstMessageInfo row;
    row.subject = std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " #" + std::to_string(i);
    row.senderName = names[i % 4];
    row.senderEmail = "user" + std::to_string(i % 13) + "@example.org";
    row.displayTo = names[(i / 4) % 4];
    // 2015 to 2024 by day steps; every seventh row has no date.
    row.date = i % 7 == 0 ? 0 : DateToFiletime({2015 + static_cast<int>(i % 10), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)}, 12, 0, 0);
    f.messages.push_back(row);
    if (i % 2 == 1) f.indices.push_back(static_cast<int32_t>(i));
  }
  return f;
}

// The rows one pass over the folder gives.
std::vector<int> OnePass(const FilterSettings& filter, const Folder& f) {
  std::vector<int> shown;
  for (int32_t index : f.indices) {
    if (MatchesFilters(filter, f.messages[static_cast<size_t>(index)])) shown.push_back(index);
  }
  return shown;
}

// The rows of a refill run to its end in steps of `tested` rows and at most
// `shown` passing ones; `steps` counts the steps.
std::vector<int> InSteps(const FilterSettings& filter, const Folder& f, size_t tested, size_t shown, int& steps) {
  ListRefill refill;
  refill.Start(7, filter);
  std::vector<int> listed;
  steps = 0;
  while (refill.Active()) {
    const std::vector<int> step = refill.Step(f.indices, f.messages, tested, shown);
    EXPECT_LE(step.size(), std::max<size_t>(std::min(tested, shown), 1));
    listed.insert(listed.end(), step.begin(), step.end());
    ++steps;
  }
  return listed;
}

FilterSettings Filter(int field, const wchar_t* text, std::optional<CalendarDate> from = std::nullopt,
                      std::optional<CalendarDate> to = std::nullopt) {
  FilterSettings f;
  f.field = field;
  f.text = text;
  f.from = from;
  f.to = to;
  return f;
}

TEST(ListRefill, StepsEndWithTheRowsOfOnePassInTheSameOrder) {
  const Folder folder = MakeFolder(3000);
  const FilterSettings filters[] = {
      Filter(kFilterSubject, L""),
      Filter(kFilterSubject, L"   "),
      Filter(kFilterSubject, L"BUDGET"),
      Filter(kFilterSubject, L"grüße"),
      Filter(kFilterFrom, L"user3@"),
      Filter(kFilterTo, L"müller"),
      Filter(kFilterBody, L"отчёт"),
      Filter(-1, L"zoë"),
      Filter(kFilterSubject, L"no such text"),
      Filter(kFilterSubject, L"", CalendarDate{2020, 1, 1}, std::nullopt),
      Filter(kFilterSubject, L"", std::nullopt, CalendarDate{2016, 6, 30}),
      Filter(kFilterSubject, L"", CalendarDate{2018, 1, 1}, CalendarDate{2018, 12, 31}),
      Filter(kFilterBody, L"café", CalendarDate{2019, 3, 1}, CalendarDate{2022, 3, 1}),
  };
  // Rows tested and rows listed at most per step.
  const std::pair<size_t, size_t> budgets[] = {{0, 0},       {1, 1},        {7, 3},      {1000, 1000}, {1000, 50},
                                               {2999, 4096}, {3000, 3000}, {kRefillRowsPerStep, kRefillShownPerStep}};
  for (size_t i = 0; i < std::size(filters); ++i) {
    const std::vector<int> expected = OnePass(filters[i], folder);
    for (const auto& [tested, shown] : budgets) {
      int steps = 0;
      EXPECT_EQ(InSteps(filters[i], folder, tested, shown, steps), expected)
          << "filter " << i << ", " << tested << " rows tested and " << shown << " listed a step";
      const size_t perStep = std::max<size_t>(tested, 1);
      EXPECT_GE(static_cast<size_t>(steps), (folder.indices.size() + perStep - 1) / perStep);
      EXPECT_GE(static_cast<size_t>(steps), expected.size() / std::max<size_t>(shown, 1));
    }
  }
}

TEST(ListRefill, RowsJoiningTheFolderMidwayAreListedInFolderOrder) {
  Folder whole = MakeFolder(3000);
  Folder growing = whole;
  growing.indices.resize(1000);
  const FilterSettings filter = Filter(kFilterSubject, L"meeting");
  ListRefill refill;
  refill.Start(2, filter);
  std::vector<int> shown;
  // The loader's passes add rows while the refill runs, also after the
  // refill had caught up with the folder as it was.
  while (refill.Active()) {
    const std::vector<int> step = refill.Step(growing.indices, growing.messages, 300, 40);
    shown.insert(shown.end(), step.begin(), step.end());
    if (refill.Active() && growing.indices.size() < whole.indices.size()) {
      growing.indices.insert(growing.indices.end(), whole.indices.begin() + static_cast<long>(growing.indices.size()),
                             whole.indices.begin() + static_cast<long>(std::min(whole.indices.size(), growing.indices.size() + 150)));
    }
  }
  // It ended at the end of the folder as it then was; the rest is the
  // chunks' own to list.
  const std::vector<int> expected = OnePass(filter, growing);
  EXPECT_EQ(shown, expected);
  EXPECT_GT(growing.indices.size(), 1000u);
}

TEST(ListRefill, ARestartOrCancelDropsWhatTheOldFilterHadLeft) {
  const Folder folder = MakeFolder(3000);
  const FilterSettings all = Filter(kFilterSubject, L"");
  const FilterSettings narrow = Filter(kFilterSubject, L"schedule");
  ListRefill refill;
  refill.Start(4, all);
  ASSERT_EQ(refill.Step(folder.indices, folder.messages, 500, 500).size(), 500u);
  ASSERT_TRUE(refill.Active());
  // Started again part-way: from the folder's first row, with the new filter
  // only.
  refill.Start(4, narrow);
  EXPECT_EQ(refill.Folder(), 4);
  std::vector<int> shown;
  while (refill.Active()) {
    const std::vector<int> step = refill.Step(folder.indices, folder.messages, 500, 500);
    shown.insert(shown.end(), step.begin(), step.end());
  }
  EXPECT_EQ(shown, OnePass(narrow, folder));

  refill.Start(4, all);
  refill.Cancel();
  EXPECT_FALSE(refill.Active());
  EXPECT_TRUE(refill.Step(folder.indices, folder.messages, 500, 500).empty());

  // An empty folder ends at the first step.
  refill.Start(5, all);
  EXPECT_TRUE(refill.Step({}, folder.messages, 500, 500).empty());
  EXPECT_FALSE(refill.Active());
}

// The loader's new rows go through the same test: a range from the middle
// of the folder, to its end, whatever the limit of rows listed.
TEST(ListRefill, FolderRowsFromAPositionPassInFolderOrder) {
  Folder folder = MakeFolder(300);
  const FilterSettings filter = Filter(kFilterTo, L"PETROV");
  Folder tail = folder;  // the folder's rows from the 150th on
  tail.indices.erase(tail.indices.begin(), tail.indices.begin() + 150);
  // Indices that stand for no row never pass.
  folder.indices.insert(folder.indices.begin() + 200, {-1, static_cast<int32_t>(folder.messages.size())});
  size_t position = 150;
  const std::vector<int> shown = FilterFolderRows(PreparedFilter(filter), folder.indices, folder.messages, position,
                                                  folder.indices.size() + 5, folder.indices.size());
  EXPECT_EQ(position, folder.indices.size());
  EXPECT_EQ(shown, OnePass(filter, tail));
  ASSERT_FALSE(shown.empty());

  // Stopped by the rows listed, it resumes after the last row it tested.
  position = 150;
  const std::vector<int> first = FilterFolderRows(PreparedFilter(filter), folder.indices, folder.messages, position,
                                                  folder.indices.size(), 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], shown[0]);
  EXPECT_EQ(folder.indices[position - 1], shown[0]);
}

}  // namespace
}  // namespace window
