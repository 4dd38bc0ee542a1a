#include "window/archive_panel/run_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace window {
namespace {

// The engine's way of writing: one pass over the whole source per chunk,
// each asking about every message; only the chunk's own are written. The
// count the window shows must follow the chunks, not the answers, which
// reach the whole source's number at the end of the first pass.
TEST(WritePasses, FollowTheChunksNotTheAnswers) {
  constexpr int kChunk = 20;
  struct Case {
    int messages;
    int skipEvery;  // every n-th message is left out; 0: none
  };
  for (const Case c : {Case{50, 0}, Case{50, 5}, Case{20, 0}, Case{7, 2}, Case{61, 3}}) {
    SCOPED_TRACE(std::to_string(c.messages) + " skip every " + std::to_string(c.skipEvery));
    const auto skips = [&](int i) { return c.skipEvery > 0 && i % c.skipEvery == 0; };
    int kept = 0;
    for (int i = 0; i < c.messages; ++i) kept += skips(i) ? 0 : 1;
    WritePasses passes(kChunk);
    int64_t last = 0;
    const int passCount = (kept + kChunk - 1) / kChunk;
    for (int pass = 0; pass < passCount; ++pass) {
      for (int i = 0; i < c.messages; ++i) {
        // Two folders, so that a message of the second folder with the
        // first one's index is not taken for a new pass.
        const std::wstring folder = i < c.messages / 2 ? L"Inbox" : L"Inbox/Old";
        const int32_t index = i < c.messages / 2 ? i : i - c.messages / 2;
        const int64_t done = passes.Asked(folder, index, skips(i));
        EXPECT_GE(done, last) << "pass " << pass << " message " << i;
        EXPECT_LE(done, (pass + 1) * kChunk);
        last = done;
      }
      // A pass ends with its chunk written.
      EXPECT_EQ(last, std::min((pass + 1) * kChunk, kept)) << "pass " << pass;
    }
  }
}

TEST(CountThrottle, TellsTheFirstTheLastAndNoRepeats) {
  std::vector<std::pair<int, int>> told;
  const DedupCount count = [&](int stage, int done, int total) {
    EXPECT_EQ(stage, 2);
    told.emplace_back(done, total);
  };
  // A period no loop outlasts holds back everything between the first and
  // the last.
  CountThrottle throttle(2, count, std::chrono::hours(1));
  for (int done = 1; done <= 1000; ++done) throttle.Tell(done, 1000);
  throttle.Tell(1000, 1000);  // nothing new
  EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 1000}, {1000, 1000}}));

  // Once a period has passed the next new count goes out; the same count
  // under a grown total does not.
  told.clear();
  CountThrottle brief(2, count, std::chrono::milliseconds(1));
  brief.Tell(1000, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  brief.Tell(1000, 1200);
  brief.Tell(1001, 1200);
  EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1000, 1000}, {1001, 1200}}));
  // Held back by the period, a count goes out when the stage ends.
  brief.Tell(1002, 1200);
  brief.Flush();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(1002, 1200));

  // A period of zero tells every count.
  told.clear();
  CountThrottle every(2, count, std::chrono::milliseconds(0));
  for (int done = 1; done <= 1000; ++done) every.Tell(done, 1000);
  ASSERT_EQ(told.size(), 1000u);
  EXPECT_EQ(told[499], std::make_pair(500, 1000));
}

}  // namespace
}  // namespace window
