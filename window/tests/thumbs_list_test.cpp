#include "window/archive_panel/thumbs_list.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(ThumbsList, FileRowsCarryNoMessageAndKeepTheirPaths) {
  ThumbsListModel list;
  list.AppendMessageRows({7, 3});
  EXPECT_EQ(list.AddFile(L"/mail/old/box.pst"), 2);
  EXPECT_EQ(list.AddFile(L"C:\\mail\\win.ost"), 3);
  EXPECT_EQ(list.AddFile(L"plain.pst"), 4);
  EXPECT_EQ(list.Row(2).text, L"box.pst");
  EXPECT_EQ(list.Row(3).text, L"win.ost");
  EXPECT_EQ(list.Row(4).text, L"plain.pst");
  EXPECT_EQ(list.MessageAt(0), 7);
  EXPECT_EQ(list.MessageAt(2), kNoMessage);  // a found file is no message of the archive
  EXPECT_EQ(list.MessageAt(99), kNoMessage);
  // Paths are kept in the order added, apart from the message rows.
  EXPECT_EQ(list.GetItemPath(0), L"/mail/old/box.pst");
  EXPECT_EQ(list.GetItemPath(3), L"");
  EXPECT_EQ(list.GetItemPath(-1), L"");
}

TEST(ThumbsList, ThumbnailResultsMatchTheirGenerationAndPath) {
  ThumbsListModel list;
  list.AddFile(L"/p/a.jpg");
  list.AddFile(L"/p/b.jpg");
  const int gen = list.Generation();
  EXPECT_TRUE(list.ApplyThumbnail({L"/p/b.jpg", 1, gen, true, L"640 x 480  24 Bit"}, 5));
  EXPECT_EQ(list.Row(1).image, 5);
  EXPECT_EQ(list.Row(1).info, L"640 x 480  24 Bit");
  EXPECT_EQ(list.Row(1).message, kNoMessage);  // the picture never takes the row's data
  EXPECT_FALSE(list.ApplyThumbnail({L"/p/a.jpg", 1, gen, true, L""}, 6));  // another file's index
  EXPECT_FALSE(list.ApplyThumbnail({L"/p/b.jpg", 7, gen, true, L""}, 6));  // beyond the rows
  list.ClearAll();
  list.AddFile(L"/p/b.jpg");
  list.AddFile(L"/p/b.jpg");
  EXPECT_FALSE(list.ApplyThumbnail({L"/p/b.jpg", 1, gen, true, L"x"}, 6));  // an earlier filling
  EXPECT_EQ(list.Row(1).image, 0);
  list.RemoveItem(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItemPath(1), L"");
}

}  // namespace
}  // namespace window
