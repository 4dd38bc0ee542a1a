#include "window/common/command_ids.h"

#include <gtest/gtest.h>

#include <set>

#include "window/common/ids.h"

namespace window {
namespace {

TEST(CommandIds, EveryMenuCommandGetsAUniqueIdThatWxAccepts) {
  std::set<int> seen;
  for (int command : std::initializer_list<int>{kCmdExit, kCmdAbout, kCmdContents, kCmdSendFeedback, kCmdOrder, kCmdCheckUpdates, kCmdDeals,
                      kCmdTodayOffer, kCmdNewsletter, kCmdProducts, kCmdSupport, kCmdSendLog,
                      static_cast<int>(kIdAddFiles), static_cast<int>(kIdViewDetails)}) {
    const int id = ToWxId(command);
    EXPECT_GT(id, 0) << command;
    EXPECT_LE(id, kMaxWxId) << command;
    EXPECT_EQ(FromWxId(id), command);
    EXPECT_TRUE(seen.insert(id).second) << "two commands share wx id " << id;
  }
  // Control ids and the load timer stay as they are and never collide with
  // a slot of the table.
  EXPECT_EQ(ToWxId(kIdStart), kIdStart);
  EXPECT_EQ(ToWxId(kLoadTimerId), kLoadTimerId);
  EXPECT_EQ(seen.count(kLoadTimerId), 0u);
  EXPECT_EQ(ToWxId(0xFFF0), -1);
}

}  // namespace
}  // namespace window
